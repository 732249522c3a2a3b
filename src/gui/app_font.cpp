/*
 * Sets the application-wide font to the first installed layout candidate, sized in pixels, and
 * tests separately whether a font can draw the window's Chinese texts. applyLayoutFont() takes its
 * family from layoutFontFamily(), which goes by name alone, while missingCjkFontMessage() relies
 * on familyCovering(), which checks the glyphs themselves. Both paths query Qt's font database, so
 * the application object must exist first.
 */
#include "app_font.h"

#include "twips.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>

namespace kx {

namespace {
// At 96 DPI this gives 180 * 96 / 1440 = 12 pixels.
constexpr int kLabelHeightTwips = 180;
// WenQuanYi Micro Hei at 12 pixels is 14 high and sets "Test-Logic-Reset" in
// 86 of its 96 pixels; Noto Sans CJK is 17 high at the same size.
constexpr const char *kCandidates[] = {"WenQuanYi Micro Hei", "Noto Sans CJK SC",
                                       "Droid Sans Fallback"};
} // namespace

const QString kCjkSampleText = QStringLiteral("打开串口波特率关于我们是否保存时序文件通信数据位数停止");

QString familyCovering(const QStringList &families, const QString &text)
{
    const QStringList installed = QFontDatabase::families();
    for (const QString &family : families) {
        if (!installed.contains(family))
            continue;
        QFont font(family);
        // With merging, a glyph borrowed from another font could pass as this family's own.
        font.setStyleStrategy(QFont::NoFontMerging);
        if (QFontInfo(font).family() != family)
            continue;
        const QFontMetrics metrics(font);
        // Empty text leaves this true, so the first installed family is returned.
        bool all = true;
        for (const QChar c : text)
            all = all && metrics.inFont(c);
        if (all)
            return family;
    }
    return {};
}

QString missingCjkFontMessage(const QStringList &families)
{
    if (!familyCovering(families, kCjkSampleText).isEmpty())
        return {};
    return QStringLiteral("没有找到能显示中文的字体，界面文字会显示为方框。请安装 fonts-wqy-microhei 软件包"
                          "（sudo apt install fonts-wqy-microhei）。 / No font with Chinese characters is "
                          "installed, so the window's texts show as boxes: install the package "
                          "fonts-wqy-microhei (sudo apt install fonts-wqy-microhei).");
}

const char *layoutFontFamily()
{
    const QStringList families = QFontDatabase::families();
    for (const char *f : kCandidates)
        if (families.contains(QString::fromLatin1(f)))
            return f;
    return nullptr;
}

void applyLayoutFont()
{
    QFont font = QApplication::font();
    // With no candidate installed the default family stays and only the size changes.
    if (const char *family = layoutFontFamily())
        font.setFamilies({QString::fromLatin1(family)});
    font.setPixelSize(tw(kLabelHeightTwips));
    QApplication::setFont(font);
}

} // namespace kx
