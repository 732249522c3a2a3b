/*
 * Shows the panel in a small window, applies optional steps from the command line, prints how much
 * room each label has and needs, and saves a picture. The first argument is the output path, the
 * second the steps.
 */
#include "gui/twips.h"
#include "tap/action_log.h"
#include "tap/tap_panel.h"

#include <QApplication>
#include <QDebug>
#include <QLabel>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QFont f(QStringLiteral("WenQuanYi Micro Hei"));
    // A pixel size keeps the text the same whatever the screen's resolution.
    f.setPixelSize(12);
    QApplication::setFont(f);

    QWidget host;
    auto *frame = new QGroupBox(QStringLiteral("TAP Status Machine"), &host);
    frame->setObjectName(QStringLiteral("Frame2"));
    kx::placeTwips(frame, {90, 90, 4905, 4035});
    auto *box = new QPlainTextEdit(&host);
    box->setReadOnly(true);
    kx::placeTwips(box, {5100, 90, 4000, 4035});
    auto *clear = new QPushButton(QStringLiteral("清  除"), &host);
    // The panel is given a clear button, but the picture does not need it.
    clear->hide();
    host.resize(kx::tw(9200), kx::tw(4215));
    kx::ActionLog log(box);
    kx::TapPanel panel(frame, log, clear);
    // Optional steps to show: a string of 0, 1 and R (reset).
    const QString steps = argc > 2 ? QString::fromLatin1(argv[2]) : QString();
    for (QChar c : steps) {
        if (c == u'R')
            for (int i = 0; i < 5; ++i)
                panel.step(true);
        else
            panel.step(c == u'1');
    }
    for (const QLabel *l : frame->findChildren<QLabel *>())
        qInfo().noquote() << l->objectName() << l->geometry() << "needs" << l->sizeHint();
    host.show();
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("tap_panel.png");
    // Runs from the event loop, which gives the window time to be laid out and painted before the
    // grab.
    QTimer::singleShot(300, &host, [&] {
        host.grab().save(out);
        app.quit();
    });
    return app.exec();
}
