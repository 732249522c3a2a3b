#include "app_font.h"

#include "twips.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

namespace kx {

namespace {
constexpr int kLabelHeightTwips = 180;
// WenQuanYi Micro Hei at 12 pixels is 14 high and sets "Test-Logic-Reset" in
// 86 of its 96 pixels; Noto Sans CJK is 17 high at the same size.
constexpr const char *kCandidates[] = {"WenQuanYi Micro Hei", "Noto Sans CJK SC",
                                       "Droid Sans Fallback"};
} // namespace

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
    if (const char *family = layoutFontFamily())
        font.setFamilies({QString::fromLatin1(family)});
    font.setPixelSize(tw(kLabelHeightTwips));
    QApplication::setFont(font);
}

} // namespace kx
