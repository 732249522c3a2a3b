#include "app_font.h"

#include "twips.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

namespace kx {

namespace {
constexpr int kLabelHeightTwips = 180;
constexpr const char *kCandidates[] = {"Noto Sans CJK SC", "WenQuanYi Micro Hei",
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
