/*
 * Builds a dialog that shows a scan chain's devices and lets the user type, save or clear the IR
 * lengths to decode with. The constructor lays out a read-only table from the chain model above an
 * edit line, and the buttons then decide how the dialog ends. Saving parses the text first and
 * closes only if that succeeds. The outcome is left in m_choice and m_lengths, and nothing is
 * written to disk here; cancelling touches neither.
 */
#include "chain_editor.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace kx::view {

namespace {

QTableWidget *deviceTable(const analyzer::ChainModel &chain, QWidget *parent)
{
    const std::vector<ChainDeviceText> rows = chainDeviceTexts(chain);
    constexpr int kColumns = 5;
    auto *table = new QTableWidget(static_cast<int>(rows.size()), kColumns, parent);
    table->setObjectName(QStringLiteral("chainDevices"));
    table->setHorizontalHeaderLabels({QStringLiteral("设备"), QStringLiteral("IDCODE"), QStringLiteral("名称"),
                                      QStringLiteral("IR 长度"), QStringLiteral("当前指令")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const ChainDeviceText &row = rows[static_cast<std::size_t>(r)];
        // Same order as the header labels above: a column added or moved must change in both, and
        // in kColumns.
        const QString cells[kColumns] = {row.device, row.idcode, row.name, row.irLength, row.instruction};
        for (int c = 0; c < kColumns; ++c)
            table->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
    table->resizeColumnsToContents();
    // Wide enough for every column at once, up to what a screen holds.
    constexpr int kMostWidth = 1000;
    // Has to come after the columns are resized, since length() sums their current widths. The
    // frame counts on both sides, and the scroll bar's width is reserved even when none shows:
    // columns of 600 with a frame of 1 and a bar of 14 ask for 616, while columns of 1200 stop at
    // 1000.
    table->setMinimumWidth(std::min(kMostWidth, table->horizontalHeader()->length() + 2 * table->frameWidth()
                                                    + table->verticalScrollBar()->sizeHint().width()));
    return table;
}

} // namespace

ChainEditor::ChainEditor(const analyzer::ChainModel &chain, const std::vector<int> &given, const QString &where,
                         QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("chainEditor"));
    setWindowTitle(QStringLiteral("扫描链"));
    auto *layout = new QVBoxLayout(this);
    auto *at = new QLabel(where.isEmpty() ? QStringLiteral("捕获末尾的扫描链：") : QStringLiteral("%1的扫描链：").arg(where), this);
    at->setObjectName(QStringLiteral("chainWhere"));
    layout->addWidget(at);
    if (chain.taps().empty())
        layout->addWidget(new QLabel(where.isEmpty() ? QStringLiteral("捕获中尚未读出扫描链。")
                                                     : QStringLiteral("此处尚未读出扫描链。"),
                                     this));
    else
        layout->addWidget(deviceTable(chain, this));
    layout->addWidget(new QLabel(QStringLiteral("IR 长度（dev0 最靠近 TDO，以逗号分隔）："), this));
    // Lengths already given win over those of the chain model, so saving without an edit keeps
    // them.
    m_lengthsEdit = new QLineEdit(given.empty() ? irLengthsText(chain) : irLengthsText(given), this);
    m_lengthsEdit->setObjectName(QStringLiteral("chainLengths"));
    m_lengthsEdit->setPlaceholderText(QStringLiteral("4,5"));
    layout->addWidget(m_lengthsEdit);
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("chainProblem"));
    m_problem->setWordWrap(true);
    layout->addWidget(m_problem);
    layout->addWidget(new QLabel(QStringLiteral("保存后写入捕获旁的 .meta（chain=），解码以此为准。"), this));

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *save = buttons->addButton(QStringLiteral("保存"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("chainSave"));
    QPushButton *clear = buttons->addButton(QStringLiteral("清除"), QDialogButtonBox::ResetRole);
    clear->setObjectName(QStringLiteral("chainClear"));
    clear->setEnabled(!given.empty());
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    // Bound to the button's click rather than the box's accepted signal, so that text that does
    // not parse leaves the dialog open.
    connect(save, &QPushButton::clicked, this, &ChainEditor::save);
    connect(clear, &QPushButton::clicked, this, [this] {
        // Both results are set before accept(), which signals its listeners at once.
        m_choice = Choice::Clear;
        m_lengths.clear();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void ChainEditor::save()
{
    QString why;
    const std::optional<std::vector<int>> lengths = parseIrLengths(m_lengthsEdit->text(), &why);
    // Tests whether parsing succeeded, not whether the list is empty; on failure the earlier
    // choice and lengths stay as they were.
    if (!lengths) {
        m_problem->setText(why);
        return;
    }
    m_lengths = *lengths;
    // A successful parse that yields no lengths means the same as the clear button.
    m_choice = m_lengths.empty() ? Choice::Clear : Choice::Save;
    accept();
}

} // namespace kx::view
