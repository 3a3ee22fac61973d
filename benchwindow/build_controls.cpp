// The bench window's controls, made and laid out: the board drawn, the bytes
// on each UART's lines, the latest calls, the cabling and the faults.
#include "board_drawing.h"
#include "window_controls.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include <map>
#include <string>

namespace benchwindow {

using simulator::BenchView;
using simulator::Jumper;

namespace {

// The length is passed along because a string_view need not end in a null. fromUtf8 copies the
// bytes, so the result does not depend on the view's lifetime.
QString text(std::string_view view)
{
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

// The grid cell of a fault box.
struct Cell {
    // Both count from 0 in the fault box's grid, the form in which build passes them to addWidget.
    int row;
    int column;
};

// The board's faults in rows of like faults: each input's in a column of its
// own (off above on), the relays' in the row below them (each relay stuck,
// then each relay slow), the faults of no input, relay or UART in the column
// after the inputs'; then from row 4 one row per UART.
std::map<std::string, Cell, std::less<>> faultCells()
{
    const simulator::FaultFlagGroups& groups = simulator::faultFlagGroups();
    std::map<std::string, Cell, std::less<>> cells;
    const int inputs = static_cast<int>(groups.perInput.size());
    const int relays = static_cast<int>(groups.perRelay.size());
    for (int input = 0; input < inputs; ++input) {
        const auto& names = groups.perInput[input];
        // The kind picks the row and the input the column: input 2's second fault lands in row 1,
        // column 2.
        for (int kind = 0; kind < static_cast<int>(names.size()); ++kind)
            cells[names[kind]] = {kind, input};
    }
    for (int relay = 0; relay < relays; ++relay) {
        const auto& names = groups.perRelay[relay];
        // Each kind takes a run of columns as long as the number of relays. With two relays, kind
        // 0 fills columns 0 and 1 and kind 1 fills columns 2 and 3, so relay 1's second fault is
        // at 1 + 2 * 1 = 3.
        for (int kind = 0; kind < static_cast<int>(names.size()); ++kind)
            cells[names[kind]] = {2, relay + relays * kind};
    }
    // These run down from row 0 beside the inputs. Row 3 is no place for a fault box: build spans
    // it with the status-error and jumper controls.
    for (int i = 0; i < static_cast<int>(groups.others.size()); ++i)
        cells[groups.others[i]] = {i, inputs};
    // UART 0 is in row 4. Rows 4 to 7 have room for four UARTs before row 8, where build puts a
    // fault it finds no cell for.
    for (int uart = 0; uart < static_cast<int>(groups.perUart.size()); ++uart) {
        const auto& names = groups.perUart[uart];
        for (int kind = 0; kind < static_cast<int>(names.size()); ++kind)
            cells[names[kind]] = {4 + uart, kind};
    }
    return cells;
}

} // namespace

// Makes the controls and fills in the pointers and maps that takeOperatorChanges connects and the
// show methods write to, so it has to run before them. It connects no signal itself: the initial
// values set here reach no bench.
void BenchWindow::Parts::build(QWidget& window)
{
    // Made without a parent; the scroll area takes ownership of it at the end, in setWidget.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(8, 6, 8, 8);
    column->setSpacing(6);

    board = new BoardDrawing(content);
    column->addWidget(board);

    // Bytes on each UART's lines.
    auto* bytesBox = new QGroupBox("Bytes on the lines (last ones in hex)", content);
    auto* bytesGrid = new QGridLayout(bytesBox);
    bytesGrid->setVerticalSpacing(1);
    bytesGrid->setContentsMargins(8, 4, 8, 4);
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const char* headings[] = {"sent", "last sent", "received", "last received"};
    // Column 0 is left to the UART names, hence i + 1. Even headings stand over counts and align
    // right, odd ones over bytes and align left, as the values below them do.
    for (int i = 0; i < 4; ++i) {
        auto* heading = new QLabel(headings[i], bytesBox);
        heading->setAlignment(i % 2 == 0 ? Qt::AlignRight : Qt::AlignLeft);
        bytesGrid->addWidget(heading, 0, i + 1);
    }
    for (int uart = 0; uart < simulator::UartCount; ++uart) {
        const QString letter(QChar(simulator::uartLetter(static_cast<simulator::Uart>(uart))));
        bytesGrid->addWidget(new QLabel("UART " + letter, bytesBox), uart + 1, 0);
        // Makes one value label, empty until showBytes fills it. It captures the letter by
        // reference, which holds because it is called only within this turn of the loop.
        const auto value = [&](const QString& what, bool inHex) {
            auto* label = new QLabel(bytesBox);
            label->setObjectName(letter + " " + what);
            label->setAccessibleDescription("UART " + letter + ", " + what);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            if (inHex) {
                label->setFont(mono);
                // Room for a full row of bytes as hex() writes them: two digits each and a space
                // between, so 8 bytes would need 3 * 8 - 1 = 23 characters. In a fixed font one
                // digit's width serves for all.
                label->setMinimumWidth(QFontMetrics(mono).horizontalAdvance(
                    QString(3 * BenchView::lastBytesKept - 1, '0')));
            } else {
                label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                // Room for eight digits keeps the columns from shifting as a count grows; being a
                // minimum, it still lets a longer count widen the label.
                label->setMinimumWidth(QFontMetrics(label->font()).horizontalAdvance("00000000"));
            }
            return label;
        };
        ByteRow& row = bytes[uart];
        // The order in the braces has to be that of ByteRow's fields, since nothing else ties a
        // label to its field.
        row = {value("sent", false), value("last sent", true), value("received", false),
               value("last received", true)};
        bytesGrid->addWidget(row.sent, uart + 1, 1);
        bytesGrid->addWidget(row.lastSent, uart + 1, 2);
        bytesGrid->addWidget(row.received, uart + 1, 3);
        bytesGrid->addWidget(row.lastReceived, uart + 1, 4);
    }
    bytesGrid->setHorizontalSpacing(16);
    // An empty column after the values takes up the spare width, so the others stay together on
    // the left.
    bytesGrid->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding), 0, 5);
    column->addWidget(bytesBox);

    // The latest line calls and status reads.
    auto* callsBox = new QGroupBox("Line calls and status reads, newest last", content);
    auto* callsColumn = new QVBoxLayout(callsBox);
    callsColumn->setContentsMargins(8, 4, 8, 6);
    calls = new QListWidget(callsBox);
    calls->setObjectName("calls");
    calls->setAccessibleName("Line calls and status reads, newest last");
    calls->setFont(mono);
    calls->setUniformItemSizes(true);
    calls->setSelectionMode(QAbstractItemView::NoSelection);
    // Six lines and 10 pixels more are in sight at once. Older rows are reached by scrolling,
    // until showCalls next scrolls to the newest.
    calls->setFixedHeight(QFontMetrics(mono).lineSpacing() * 6 + 10);
    callsColumn->addWidget(calls);
    column->addWidget(callsBox);

    // Cabling: the fixture, the jumper and whether the bench follows the
    // program's cabling prompts.
    auto* cablingBox = new QGroupBox("Cabling", content);
    auto* cablingGrid = new QGridLayout(cablingBox);
    cablingGrid->setContentsMargins(8, 4, 8, 6);
    cablingGrid->setVerticalSpacing(2);
    cablingGrid->addWidget(new QLabel("Fixture:", cablingBox), 0, 0);
    // The fixture and jumper radio buttons share one parent, which by itself would let only one of
    // them all be checked. A group for each keeps the two choices apart.
    fixtures = new QButtonGroup(&window);
    for (int i = 0; i < static_cast<int>(std::size(Fixtures)); ++i) {
        auto* radio = new QRadioButton(text(simulator::fixtureName(Fixtures[i])), cablingBox);
        radio->setObjectName("fixture " + radio->text());
        radio->setAccessibleName("fixture " + radio->text());
        // The id is the index in Fixtures; takeOperatorChanges and showControls both rely on it to
        // get from button to fixture and back.
        fixtures->addButton(radio, i);
        // Four to a row, after the caption's column: index 5 goes to row 1, column 2. The jumpers
        // have row 2, so two rows, or eight fixtures, fit above them.
        cablingGrid->addWidget(radio, i / 4, 1 + i % 4);
    }
    cablingGrid->addWidget(new QLabel("Jumper:", cablingBox), 2, 0);
    jumpers = new QButtonGroup(&window);
    for (int i = 0; i < static_cast<int>(std::size(Jumpers)); ++i) {
        auto* radio = new QRadioButton(text(simulator::jumperName(Jumpers[i])), cablingBox);
        radio->setObjectName("jumper " + radio->text());
        radio->setAccessibleName("jumper " + radio->text());
        // As with the fixtures, the id is the index in Jumpers.
        jumpers->addButton(radio, i);
        cablingGrid->addWidget(radio, 2, 1 + i);
    }
    follow = new QCheckBox("follow the cabling prompts", cablingBox);
    follow->setObjectName("follow");
    follow->setToolTip("Re-cable the bench as a cabling prompt asks when it is answered OK; off, "
                       "the cabling stays as set here.");
    cablingGrid->addWidget(follow, 3, 1, 1, 4);
    cablingGrid->setColumnStretch(5, 1);
    column->addWidget(cablingBox);

    // Faults, each named as in PELLIX_SIM.
    auto* faultsBox = new QGroupBox("Faults", content);
    auto* faultsGrid = new QGridLayout(faultsBox);
    faultsGrid->setContentsMargins(8, 4, 8, 6);
    faultsGrid->setVerticalSpacing(1);
    faultsGrid->setHorizontalSpacing(6);
    const auto cells = faultCells();
    for (const std::string& name : simulator::faultFlagNames()) {
        auto* box = new QCheckBox(QString::fromStdString(name), faultsBox);
        box->setObjectName(box->text());
        // A fault of no group this window knows goes after the rest.
        const auto cell = cells.find(name);
        const Cell at = cell != cells.end() ? cell->second : Cell{8, 0};
        faultsGrid->addWidget(box, at.row, at.column);
        // Kept under the simulator's own name for the fault, with which the box is later read from
        // and written to the bench's faults.
        faults[name] = box;
    }
    auto* valued = new QHBoxLayout;
    statusError = new QCheckBox("status-error", faultsBox);
    statusError->setObjectName("status-error");
    statusCode = new QLineEdit(DefaultStatusCode, faultsBox);
    statusCode->setObjectName("status-error code");
    statusCode->setAccessibleName("status-error code");
    // This limits what can be typed, not the value: ten digits can still exceed the largest status
    // error, so typedCode checks the number again.
    statusCode->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[0-9]{1,10}"), statusCode));
    statusCode->setMaximumWidth(QFontMetrics(statusCode->font()).horizontalAdvance("0") * 12);
    jumperStuck = new QCheckBox("jumper", faultsBox);
    jumperStuck->setObjectName("jumper");
    stuckAt = new QComboBox(faultsBox);
    stuckAt->setObjectName("jumper stuck at");
    stuckAt->setAccessibleName("jumper stuck at");
    // Added in the order of Jumpers, so that the box's current index is also an index into that
    // array.
    for (const Jumper jumper : Jumpers)
        stuckAt->addItem(text(simulator::jumperName(jumper)));
    valued->addWidget(statusError);
    valued->addWidget(statusCode);
    valued->addSpacing(18);
    valued->addWidget(jumperStuck);
    valued->addWidget(stuckAt);
    valued->addStretch(1);
    // Row 3 is the gap faultCells leaves between the relays' row and the first UART's; the line
    // spans six columns so as not to widen any one of them.
    faultsGrid->addLayout(valued, 3, 0, 1, 6);
    // The answers that come late, in milliseconds, each named as in PELLIX_SIM.
    auto* late = new QHBoxLayout;
    for (const std::string& name : simulator::delayNames()) {
        const QString named = QString::fromStdString(name);
        auto* label = new QLabel(named, faultsBox);
        auto* box = new QSpinBox(faultsBox);
        box->setObjectName(named);
        box->setAccessibleName(named + " in milliseconds");
        // 0 also stands for a delay that is not set: showControls shows it so.
        box->setRange(0, static_cast<int>(simulator::longestDelay.count()));
        box->setSuffix(" ms");
        // A typed value counts once confirmed, not digit by digit.
        box->setKeyboardTracking(false);
        label->setBuddy(box);
        late->addWidget(label);
        late->addWidget(box);
        late->addSpacing(6);
        delays[name] = box;
    }
    late->addStretch(1);
    faultsGrid->addLayout(late, 9, 0, 1, 6);
    // Read-only, yet a line edit rather than a label, so its text can be selected and copied.
    // showControls writes it.
    faultText = new QLineEdit(faultsBox);
    faultText->setObjectName("fault text");
    faultText->setAccessibleName("the faults as PELLIX_SIM writes them");
    faultText->setReadOnly(true);
    faultText->setFrame(false);
    faultText->setFont(mono);
    faultsGrid->addWidget(faultText, 10, 0, 1, 6);
    column->addWidget(faultsBox);
    // Takes the height left over when the window is taller than its controls, which would
    // otherwise be spread apart.
    column->addStretch(1);

    // placeBesideMain finds this scroll area by its type and takes the wanted size from the widget
    // in it, so the controls have to stay inside it.
    auto* scroll = new QScrollArea(&window);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSizeConstraint(QLayout::SetNoConstraint); // narrowed, it scrolls
    outer->addWidget(scroll);
    // Asked for last, once every control is in the layout and counts towards the size.
    window.resize(content->sizeHint());
}

} // namespace benchwindow
