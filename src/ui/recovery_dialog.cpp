/*
 * Shows the captures left over from earlier runs in a list and records what the user wants done
 * with them. It touches no files itself: finish stores the choice, and for Open the path, and the
 * caller reads both once the dialog has closed. List rows and m_leftovers share one order, so a
 * row number serves as the index of its capture.
 */
#include "recovery_dialog.h"

#include "gui/twips.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace kx {

const QString RecoveryDialog::kTitle = QStringLiteral("找回未保存的JTAG时序");
const QString RecoveryDialog::kPrompt =
    QStringLiteral("此前运行的 Kestrix 留下了下列未保存的JTAG时序（程序被中止、被关闭或意外退出时，未保存的时序会留在这里）。\n"
                   "可以打开其中一份继续使用（打开后仍为未保存），留到以后再处理，或者全部删除。");
const QString RecoveryDialog::kEntry = QStringLiteral("%1    %2 个采样");
const QString RecoveryDialog::kOpenText = QStringLiteral("打开所选(&O)");
const QString RecoveryDialog::kKeepText = QStringLiteral("以后再说(&L)");
const QString RecoveryDialog::kDeleteText = QStringLiteral("全部删除(&D)");

namespace {
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");
constexpr int kMinWidthTwips = 7200;

QPushButton *button(QDialogButtonBox *box, const QString &text, const char *name,
                    QDialogButtonBox::ButtonRole role)
{
    QPushButton *b = box->addButton(text, role);
    b->setObjectName(QString::fromLatin1(name));
    // Only a deliberate click deletes; Enter opens.
    b->setAutoDefault(false);
    return b;
}
} // namespace

QString RecoveryDialog::entryText(const LeftoverCapture &c)
{
    // The first arg fills %1 with the time in the local zone, the second fills %2 with the count.
    return kEntry.arg(c.modified.toLocalTime().toString(kTimeFormat)).arg(c.samples);
}

RecoveryDialog::RecoveryDialog(const QList<LeftoverCapture> &leftovers, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::CustomizeWindowHint),
      m_leftovers(leftovers)
{
    setObjectName(QStringLiteral("frmRecovery"));
    setWindowTitle(kTitle);
    setModal(true);
    // Wide enough for the prompt in two lines and a time with its count.
    setMinimumWidth(tw(kMinWidthTwips));

    auto *layout = new QVBoxLayout(this);
    auto *prompt = new QLabel(kPrompt, this);
    prompt->setObjectName(QStringLiteral("lblPrompt"));
    prompt->setWordWrap(true);
    layout->addWidget(prompt);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("lstLeftovers"));
    for (const LeftoverCapture &c : m_leftovers) {
        auto *item = new QListWidgetItem(entryText(c), m_list);
        item->setToolTip(c.path);
    }
    layout->addWidget(m_list);

    auto *box = new QDialogButtonBox(this);
    m_open = button(box, kOpenText, "cmdOpen", QDialogButtonBox::AcceptRole);
    m_open->setDefault(true);
    button(box, kKeepText, "cmdKeep", QDialogButtonBox::RejectRole);
    QPushButton *remove = button(box, kDeleteText, "cmdDelete", QDialogButtonBox::DestructiveRole);
    layout->addWidget(box);

    connect(m_list, &QListWidget::currentRowChanged, this,
            [this](int row) { m_open->setEnabled(row >= 0); });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { finish(Choice::Open); });
    connect(m_open, &QPushButton::clicked, this, [this] { finish(Choice::Open); });
    connect(remove, &QPushButton::clicked, this, [this] { finish(Choice::Delete); });
    // The keep button, Esc and the close box all reject: nothing is lost.
    connect(box, &QDialogButtonBox::rejected, this, [this] { finish(Choice::Keep); });

    // The first entry is preselected, so Enter can open it at once.
    m_list->setCurrentRow(m_leftovers.isEmpty() ? -1 : 0);
    // With no entries the row stays at -1 and no change is signalled, so the button has to be set
    // here as well.
    m_open->setEnabled(!m_leftovers.isEmpty());
}

// The result is stored before accept or reject ends the dialog. Esc and the close box go to
// QDialog::reject without passing through here; the initial Keep in m_choice then stands.
void RecoveryDialog::finish(Choice choice)
{
    const int row = m_list->currentRow();
    // Open without a valid row does nothing and leaves the dialog up.
    if (choice == Choice::Open && (row < 0 || row >= m_leftovers.size()))
        return;
    m_choice = choice;
    // Delete and Keep carry no path, so chosenPath is empty for both.
    m_chosen = choice == Choice::Open ? m_leftovers.at(row).path : QString();
    if (choice == Choice::Keep)
        reject();
    else
        accept();
}

} // namespace kx
