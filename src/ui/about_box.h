#pragma once

#include <QDialog>
#include <QUrl>

class QLabel;

namespace kx {

class UrlOpener;

// The About box: product, version, makers and a link to their site. The link
// turns red under the mouse and blue again only over the bare form.
class AboutBox : public QDialog {
    Q_OBJECT
public:
    static const QUrl kSite;

    explicit AboutBox(UrlOpener &urls, QWidget *owner = nullptr);

    QLabel *link() const { return m_label2; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void setLinkColor(const QColor &c);

    UrlOpener &m_urls;
    QLabel *m_label2 = nullptr;
};

} // namespace kx
