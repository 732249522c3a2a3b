#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QStaticText>
#include <QTimer>

#include <array>

namespace kx {

class TickSource;

// The hex echo of received bytes: the newest 64 KiB in a ring, painted as
// "AA 05 FA " lines of whole bytes, only the lines in sight. No text
// document, so hours of echo at the highest rate cost what one screen costs.
// Its enabled flag is the echo switch; a double click clears it.
class EchoView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kMaxBytes = 64 * 1024;
    // Repaints at most this often, however fast bytes come.
    static constexpr int kRepaintMs = 100;

    explicit EchoView(QWidget *parent = nullptr);
    ~EchoView() override;

    // The clock the repaint pace is measured on: the system's milliseconds
    // unless a test hands in its own.
    void setTicks(TickSource *ticks);

    // Bytes in the order received; the oldest leave beyond kMaxBytes.
    void appendBytes(const QByteArray &bytes);
    void clear();

    // What the view holds, as its hex text without line breaks.
    QString text() const;
    int bytesPerLine() const { return m_perLine; }
    // Repaints done since construction, for tests of the batching.
    int repaints() const { return m_repaints; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void relayout(bool keepAtEnd);
    void scheduleRepaint();
    // Repaints now when the last one is kRepaintMs back, else arms the
    // timer for the rest of that time.
    void repaintWhenDue();
    int lineCount() const;
    int visibleLines() const;

    QByteArray m_bytes; // oldest first; trimmed by whole lines' worth when full
    int m_perLine = 1;
    int m_advance = 1;      // one byte's cell: two digits and a blank
    int m_lineHeight = 1;
    std::array<QStaticText, 256> m_glyphs;
    QTimer m_repaint;
    TickSource *m_ticks = nullptr;
    quint32 m_lastRepaint = 0; // on m_ticks
    bool m_repaintedOnce = false;
    bool m_dirty = false;
    bool m_following = false; // the view itself scrolls to the newest line
    int m_repaints = 0;
};

} // namespace kx
