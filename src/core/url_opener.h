#pragma once

#include <QUrl>

namespace kx {

// Hands a web address to the user's browser without waiting for it.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool openUrl(const QUrl &url) = 0;
};

} // namespace kx
