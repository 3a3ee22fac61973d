#include "benchwindow/bench_window.h"

#include "board_drawing.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <tuple>

namespace benchwindow {

using simulator::BenchView;
using simulator::Faults;
using simulator::Fixture;
using simulator::Jumper;

namespace {

constexpr Fixture Fixtures[] = {Fixture::None,   Fixture::Cabling0011, Fixture::Cabling0101,
                                Fixture::Burnin, Fixture::Rs232,       Fixture::Rs422,
                                Fixture::Rs485,  Fixture::NullModem};
constexpr Jumper Jumpers[] = {Jumper::Rs232, Jumper::Rs422, Jumper::Rs485};

// The status-error code that a tick of its box sets before one is typed: a
// device that does not work.
constexpr const char* DefaultStatusCode = "31";

QString text(std::string_view view)
{
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

QString hex(const std::string& bytes)
{
    QStringList parts;
    for (const char byte : bytes)
        parts << QString("%1").arg(static_cast<unsigned char>(byte), 2, 16, QChar('0')).toUpper();
    return parts.join(' ');
}

std::optional<simulator::DWORD> statusCode(const QString& typed)
{
    const std::string digits = typed.toStdString();
    simulator::DWORD code = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return code;
}

// The fault that a fault contradicts: a stuck input is stuck either way, a
// port is either held or missing.
std::string opposite(const std::string& name)
{
    if (name.starts_with("input") && name.ends_with("-off"))
        return name.substr(0, name.size() - 4) + "-on";
    if (name.starts_with("input") && name.ends_with("-on"))
        return name.substr(0, name.size() - 3) + "-off";
    if (name.starts_with("held"))
        return "missing" + name.substr(4);
    if (name.starts_with("missing"))
        return "held" + name.substr(7);
    return {};
}

// The grid cell of each fault box: the board's faults in rows of like
// faults, then one row per UART.
struct Cell {
    int row;
    int column;
};

Cell cellOf(const std::string& name)
{
    const auto digit = [&](std::size_t at) { return name[at] - '0'; };
    if (name.starts_with("input"))
        return {name.ends_with("-off") ? 0 : 1, digit(5)};
    if (name.starts_with("relay"))
        return {2, digit(5) + (name.ends_with("-slow") ? 2 : 0)};
    if (name == "enable-dead")
        return {0, 4};
    if (name == "loopD")
        return {1, 4};
    if (name == "noloopC")
        return {2, 4};
    static const std::pair<const char*, int> perUart[] = {
        {"tx", 0}, {"rx", 1}, {"noise", 2}, {"corrupt", 3}, {"held", 4}, {"missing", 5}};
    for (const auto& [prefix, column] : perUart) {
        if (name.starts_with(prefix)) {
            const char uart = name[std::string_view(prefix).size()];
            return {4 + (uart - 'A'), column};
        }
    }
    return {8, 0}; // a fault this window does not know yet: after the rest
}

} // namespace

struct BenchWindow::Parts {
    std::shared_ptr<simulator::Bench> bench;
    QTimer timer;
    std::optional<std::uint64_t> shown; // the bench's change count on show
    bool settling = false;
    bool showing = false; // the controls are being set from the bench
    std::optional<std::tuple<Fixture, Jumper, bool, Faults>> shownSettings;
    // The bench's clock against the wall clock, for the times of the calls.
    std::chrono::system_clock::duration wallOffset =
        std::chrono::system_clock::now().time_since_epoch() -
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            simulator::Clock::now().time_since_epoch());

    BoardDrawing* board = nullptr;
    struct ByteRow {
        QLabel* sent;
        QLabel* lastSent;
        QLabel* received;
        QLabel* lastReceived;
    };
    std::array<ByteRow, simulator::UartCount> bytes{};
    QListWidget* calls = nullptr;
    QButtonGroup* fixtures = nullptr;
    QButtonGroup* jumpers = nullptr;
    QCheckBox* follow = nullptr;
    std::map<std::string, QCheckBox*> faults;
    QCheckBox* statusError = nullptr;
    QLineEdit* statusCode = nullptr;
    QCheckBox* jumperStuck = nullptr;
    QComboBox* stuckAt = nullptr;
    QLineEdit* faultText = nullptr;

    void poll()
    {
        if (shown && *shown == bench->changes() && !settling)
            return;
        show(bench->view(callsShown));
    }

    void show(const BenchView& view);
    void showBytes(const BenchView& view);
    void showCalls(const BenchView& view);
    void showControls(const BenchView& view);

    // The operator's changes go to the bench at once.
    void changeFaults(const std::function<void(Faults&)>& change)
    {
        if (!showing)
            bench->changeFaults(change);
    }
};

void BenchWindow::Parts::show(const BenchView& view)
{
    showing = true;
    board->setView(view);
    showBytes(view);
    showCalls(view);
    // The controls move only when the cabling or the faults have.
    const auto settings = std::tuple(view.fixture, view.jumperSet, view.follow, view.faults);
    if (!shownSettings || *shownSettings != settings)
        showControls(view);
    shownSettings = settings;
    showing = false;
    shown = view.changes;
    settling = view.settling;
}

void BenchWindow::Parts::showBytes(const BenchView& view)
{
    const auto set = [](QLabel* label, const QString& value) {
        if (label->text() != value)
            label->setText(value);
    };
    for (int uart = 0; uart < simulator::UartCount; ++uart) {
        const BenchView::Port& port = view.ports[uart];
        set(bytes[uart].sent, QString::number(port.sent));
        set(bytes[uart].lastSent, hex(port.lastSent));
        set(bytes[uart].received, QString::number(port.received));
        set(bytes[uart].lastReceived, hex(port.lastReceived));
    }
}

void BenchWindow::Parts::showCalls(const BenchView& view)
{
    // One row per call, newest at the bottom: rows are rewritten in place,
    // which costs far less than laying out a text anew.
    while (calls->count() > static_cast<int>(view.calls.size()))
        delete calls->takeItem(0);
    while (calls->count() < static_cast<int>(view.calls.size()))
        calls->addItem(QString());
    for (std::size_t i = 0; i < view.calls.size(); ++i) {
        const BenchView::CallEntry& call = view.calls[i];
        const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                call.time.time_since_epoch()) +
            wallOffset);
        const QString line = QDateTime::fromMSecsSinceEpoch(wall.count()).toString("hh:mm:ss.zzz") +
                             "  " + QString::fromStdString(call.text);
        QListWidgetItem* row = calls->item(static_cast<int>(i));
        if (row->text() != line)
            row->setText(line);
    }
    calls->scrollToBottom();
}

void BenchWindow::Parts::showControls(const BenchView& view)
{
    for (int i = 0; i < static_cast<int>(std::size(Fixtures)); ++i) {
        if (Fixtures[i] == view.fixture)
            fixtures->button(i)->setChecked(true);
    }
    for (int i = 0; i < static_cast<int>(std::size(Jumpers)); ++i) {
        if (Jumpers[i] == view.jumperSet)
            jumpers->button(i)->setChecked(true);
    }
    follow->setChecked(view.follow);
    for (const auto& [name, box] : faults)
        box->setChecked(simulator::faultFlag(view.faults, name));
    statusError->setChecked(view.faults.statusError.has_value());
    const QString code =
        view.faults.statusError ? QString::number(*view.faults.statusError) : QString();
    if (view.faults.statusError && statusCode->text() != code && !statusCode->hasFocus())
        statusCode->setText(code);
    jumperStuck->setChecked(view.faults.jumperStuck.has_value());
    if (view.faults.jumperStuck) {
        for (int i = 0; i < static_cast<int>(std::size(Jumpers)); ++i) {
            if (Jumpers[i] == *view.faults.jumperStuck)
                stuckAt->setCurrentIndex(i);
        }
    }
    const QString listed = "fault=" + QString::fromStdString(simulator::faultsText(view.faults));
    if (faultText->text() != listed)
        faultText->setText(listed);
}

BenchWindow::BenchWindow(std::shared_ptr<simulator::Bench> bench)
    : parts_(std::make_unique<Parts>())
{
    Parts& p = *parts_;
    p.bench = std::move(bench);
    setObjectName("BenchWindow");
    setWindowTitle("Pellix bench");
    setAttribute(Qt::WA_QuitOnClose, false); // closing it only minimises it

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(8, 6, 8, 8);
    column->setSpacing(6);

    p.board = new BoardDrawing(content);
    column->addWidget(p.board);

    // Bytes on each UART's lines.
    auto* bytesBox = new QGroupBox("Bytes on the lines (last ones in hex)", content);
    auto* bytesGrid = new QGridLayout(bytesBox);
    bytesGrid->setVerticalSpacing(1);
    bytesGrid->setContentsMargins(8, 4, 8, 4);
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const char* headings[] = {"sent", "last sent", "received", "last received"};
    for (int i = 0; i < 4; ++i) {
        auto* heading = new QLabel(headings[i], bytesBox);
        heading->setAlignment(i % 2 == 0 ? Qt::AlignRight : Qt::AlignLeft);
        bytesGrid->addWidget(heading, 0, i + 1);
    }
    for (int uart = 0; uart < simulator::UartCount; ++uart) {
        const QString letter(QChar(simulator::uartLetter(static_cast<simulator::Uart>(uart))));
        bytesGrid->addWidget(new QLabel("UART " + letter, bytesBox), uart + 1, 0);
        const auto value = [&](const QString& what, bool bytes) {
            auto* label = new QLabel(bytesBox);
            label->setObjectName(letter + " " + what);
            label->setAccessibleDescription("UART " + letter + ", " + what);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            if (bytes) {
                label->setFont(mono);
                label->setMinimumWidth(QFontMetrics(mono).horizontalAdvance(
                    QString(3 * BenchView::lastBytesKept - 1, '0')));
            } else {
                label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                label->setMinimumWidth(QFontMetrics(label->font()).horizontalAdvance("00000000"));
            }
            return label;
        };
        Parts::ByteRow& row = p.bytes[uart];
        row = {value("sent", false), value("last sent", true), value("received", false),
               value("last received", true)};
        bytesGrid->addWidget(row.sent, uart + 1, 1);
        bytesGrid->addWidget(row.lastSent, uart + 1, 2);
        bytesGrid->addWidget(row.received, uart + 1, 3);
        bytesGrid->addWidget(row.lastReceived, uart + 1, 4);
    }
    bytesGrid->setHorizontalSpacing(16);
    bytesGrid->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding), 0, 5);
    column->addWidget(bytesBox);

    // The latest line calls and status reads.
    auto* callsBox = new QGroupBox("Line calls and status reads, newest last", content);
    auto* callsColumn = new QVBoxLayout(callsBox);
    callsColumn->setContentsMargins(8, 4, 8, 6);
    p.calls = new QListWidget(callsBox);
    p.calls->setObjectName("calls");
    p.calls->setAccessibleName("Line calls and status reads, newest last");
    p.calls->setFont(mono);
    p.calls->setUniformItemSizes(true);
    p.calls->setSelectionMode(QAbstractItemView::NoSelection);
    p.calls->setFixedHeight(QFontMetrics(mono).lineSpacing() * 6 + 10);
    callsColumn->addWidget(p.calls);
    column->addWidget(callsBox);

    // Cabling: the fixture, the jumper and whether the bench follows the
    // program's cabling prompts.
    auto* cablingBox = new QGroupBox("Cabling", content);
    auto* cablingGrid = new QGridLayout(cablingBox);
    cablingGrid->setContentsMargins(8, 4, 8, 6);
    cablingGrid->setVerticalSpacing(2);
    cablingGrid->addWidget(new QLabel("Fixture:", cablingBox), 0, 0);
    p.fixtures = new QButtonGroup(this);
    for (int i = 0; i < static_cast<int>(std::size(Fixtures)); ++i) {
        auto* radio = new QRadioButton(text(simulator::fixtureName(Fixtures[i])), cablingBox);
        radio->setObjectName("fixture " + radio->text());
        radio->setAccessibleName("fixture " + radio->text());
        p.fixtures->addButton(radio, i);
        cablingGrid->addWidget(radio, i / 4, 1 + i % 4);
    }
    cablingGrid->addWidget(new QLabel("Jumper:", cablingBox), 2, 0);
    p.jumpers = new QButtonGroup(this);
    for (int i = 0; i < static_cast<int>(std::size(Jumpers)); ++i) {
        auto* radio = new QRadioButton(text(simulator::jumperName(Jumpers[i])), cablingBox);
        radio->setObjectName("jumper " + radio->text());
        radio->setAccessibleName("jumper " + radio->text());
        p.jumpers->addButton(radio, i);
        cablingGrid->addWidget(radio, 2, 1 + i);
    }
    p.follow = new QCheckBox("follow the cabling prompts", cablingBox);
    p.follow->setObjectName("follow");
    p.follow->setToolTip("Re-cable the bench as a cabling prompt asks when it is answered OK; off, "
                         "the cabling stays as set here.");
    cablingGrid->addWidget(p.follow, 3, 1, 1, 4);
    cablingGrid->setColumnStretch(5, 1);
    column->addWidget(cablingBox);

    // Faults, each named as in PELLIX_SIM.
    auto* faultsBox = new QGroupBox("Faults", content);
    auto* faultsGrid = new QGridLayout(faultsBox);
    faultsGrid->setContentsMargins(8, 4, 8, 6);
    faultsGrid->setVerticalSpacing(1);
    faultsGrid->setHorizontalSpacing(6);
    for (const std::string& name : simulator::faultFlagNames()) {
        auto* box = new QCheckBox(QString::fromStdString(name), faultsBox);
        box->setObjectName(box->text());
        const Cell cell = cellOf(name);
        faultsGrid->addWidget(box, cell.row, cell.column);
        p.faults[name] = box;
        connect(box, &QCheckBox::toggled, this, [&p, name](bool on) {
            p.changeFaults([&](Faults& f) {
                simulator::setFaultFlag(f, name, on);
                if (on)
                    simulator::setFaultFlag(f, opposite(name), false);
            });
        });
    }
    auto* valued = new QHBoxLayout;
    p.statusError = new QCheckBox("status-error", faultsBox);
    p.statusError->setObjectName("status-error");
    p.statusCode = new QLineEdit(DefaultStatusCode, faultsBox);
    p.statusCode->setObjectName("status-error code");
    p.statusCode->setAccessibleName("status-error code");
    p.statusCode->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[0-9]{1,10}"), p.statusCode));
    p.statusCode->setMaximumWidth(QFontMetrics(p.statusCode->font()).horizontalAdvance("0") * 12);
    p.jumperStuck = new QCheckBox("jumper", faultsBox);
    p.jumperStuck->setObjectName("jumper");
    p.stuckAt = new QComboBox(faultsBox);
    p.stuckAt->setObjectName("jumper stuck at");
    p.stuckAt->setAccessibleName("jumper stuck at");
    for (const Jumper jumper : Jumpers)
        p.stuckAt->addItem(text(simulator::jumperName(jumper)));
    valued->addWidget(p.statusError);
    valued->addWidget(p.statusCode);
    valued->addSpacing(18);
    valued->addWidget(p.jumperStuck);
    valued->addWidget(p.stuckAt);
    valued->addStretch(1);
    faultsGrid->addLayout(valued, 3, 0, 1, 6);
    p.faultText = new QLineEdit(faultsBox);
    p.faultText->setObjectName("fault text");
    p.faultText->setAccessibleName("the faults as PELLIX_SIM writes them");
    p.faultText->setReadOnly(true);
    p.faultText->setFrame(false);
    p.faultText->setFont(mono);
    faultsGrid->addWidget(p.faultText, 9, 0, 1, 6);
    column->addWidget(faultsBox);
    column->addStretch(1);

    // The operator's changes.
    connect(p.fixtures, &QButtonGroup::idToggled, this, [&p](int id, bool checked) {
        if (checked && !p.showing)
            p.bench->setFixture(Fixtures[id]);
    });
    connect(p.jumpers, &QButtonGroup::idToggled, this, [&p](int id, bool checked) {
        if (checked && !p.showing)
            p.bench->setJumper(Jumpers[id]);
    });
    connect(p.follow, &QCheckBox::toggled, this, [&p](bool on) {
        if (!p.showing)
            p.bench->setFollow(on);
    });
    const auto setStatusError = [&p] {
        const auto code = statusCode(p.statusCode->text());
        p.changeFaults([&](Faults& f) {
            if (!p.statusError->isChecked())
                f.statusError.reset();
            else if (code)
                f.statusError = *code;
        });
    };
    connect(p.statusError, &QCheckBox::toggled, this, [&p, setStatusError](bool on) {
        if (on && !statusCode(p.statusCode->text()) && !p.showing)
            p.statusCode->setText(DefaultStatusCode);
        setStatusError();
    });
    // A code counts once typed (Return, or the focus moves on), not digit by
    // digit; one that is no code gives way to the one in force.
    connect(p.statusCode, &QLineEdit::editingFinished, this, [&p, setStatusError] {
        if (!statusCode(p.statusCode->text())) {
            const auto inForce = p.bench->faults().statusError;
            p.statusCode->setText(inForce ? QString::number(*inForce) : DefaultStatusCode);
        }
        setStatusError();
    });
    const auto setJumperStuck = [&p] {
        p.changeFaults([&](Faults& f) {
            if (p.jumperStuck->isChecked())
                f.jumperStuck = Jumpers[std::max(0, p.stuckAt->currentIndex())];
            else
                f.jumperStuck.reset();
        });
    };
    connect(p.jumperStuck, &QCheckBox::toggled, this, setJumperStuck);
    connect(p.stuckAt, &QComboBox::currentIndexChanged, this, setJumperStuck);

    auto* scroll = new QScrollArea(this);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSizeConstraint(QLayout::SetNoConstraint); // narrowed, it scrolls
    outer->addWidget(scroll);
    resize(content->sizeHint());

    p.timer.setInterval(refreshMs);
    connect(&p.timer, &QTimer::timeout, this, [&p] { p.poll(); });
    p.show(p.bench->view(callsShown));
}

BenchWindow::~BenchWindow() = default;

void BenchWindow::showEvent(QShowEvent* event)
{
    parts_->timer.start();
    parts_->poll();
    QWidget::showEvent(event);
}

void BenchWindow::hideEvent(QHideEvent* event)
{
    parts_->timer.stop(); // nobody looks
    QWidget::hideEvent(event);
}

void BenchWindow::closeEvent(QCloseEvent* event)
{
    event->ignore();
    showMinimized();
}

void BenchWindow::showBeside(QWidget& main)
{
    placeBesideMain(main);
    // Shown without taking the keyboard: Windows shows it so, and an X
    // window manager is asked not to focus it. A manager that hands the
    // focus to every new window all the same (an X one framing Wine's
    // windows does, and again whenever the window changes) is refused it
    // too, until the operator first clicks the window (acceptKeyboard).
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    qApp->installEventFilter(this);
    show();
    // A window manager frames a window only once it is shown: place it
    // again then, with the frames known, unless the operator has moved it.
    // A manager that frames it otherwise than the system told Qt it would
    // (an X window manager framing Wine's windows) shifts it by a few
    // pixels, less than the frame Qt was told of; an operator's move goes
    // further.
    const int shiftByFrame = std::max(0, geometry().top() - frameGeometry().top());
    QTimer::singleShot(
        300, this, [this, guarded = QPointer<const QWidget>(&main), at = pos(), shiftByFrame] {
            if (guarded && guarded->isVisible() && (pos() - at).manhattanLength() <= shiftByFrame)
                placeBesideMain(*guarded);
        });
}

bool BenchWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this)
        acceptKeyboard();
    return QWidget::eventFilter(watched, event);
}

void BenchWindow::acceptKeyboard()
{
    qApp->removeEventFilter(this);
    overrideWindowFlags(windowFlags() & ~Qt::WindowDoesNotAcceptFocus);
    if (QWindow* window = windowHandle())
        window->setFlag(Qt::WindowDoesNotAcceptFocus, false);
    activateWindow();
}

void BenchWindow::placeBesideMain(const QWidget& main)
{
    const QScreen* screen = main.screen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    // Frames as this window has them, else as the main window has them.
    const auto marginsOf = [](const QWidget& w) {
        const QRect outer = w.frameGeometry(), inner = w.geometry();
        return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                        outer.right() - inner.right(), outer.bottom() - inner.bottom());
    };
    QMargins frame = marginsOf(*this);
    if (frame.isNull())
        frame = marginsOf(main);
    const QSize extra(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QWidget* content = findChild<QScrollArea*>()->widget();
    QSize wanted = content->sizeHint() + extra;
    if (wanted.height() > area.height()) // room for the scroll bar it will need
        wanted.rwidth() += style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const QSize least = QSize(320, 240) + extra;
    const QRect place = placeBeside(main.frameGeometry(), wanted, least, area, 12);
    resize(place.size() - extra);
    move(place.topLeft());
}

QRect placeBeside(const QRect& main, const QSize& wanted, const QSize& least, const QRect& screen,
                  int gap)
{
    const int roomRight = screen.right() - main.right() - gap;
    const int roomLeft = main.left() - gap - screen.left();
    const int height = std::min(wanted.height(), screen.height());
    const int top = std::clamp(main.top(), screen.top(), screen.bottom() + 1 - height);
    const auto beside = [&](bool right, int width) {
        return QRect(right ? main.right() + 1 + gap : main.left() - gap - width, top, width,
                     height);
    };
    if (roomRight >= wanted.width())
        return beside(true, wanted.width());
    if (roomLeft >= wanted.width())
        return beside(false, wanted.width());
    const bool right = roomRight >= roomLeft;
    if (std::max(roomRight, roomLeft) >= least.width())
        return beside(right, std::max(roomRight, roomLeft));

    const int roomBelow = screen.bottom() - main.bottom() - gap;
    const int roomAbove = main.top() - gap - screen.top();
    const int width = std::min(wanted.width(), screen.width());
    const int left = std::clamp(main.left(), screen.left(), screen.right() + 1 - width);
    if (std::max(roomBelow, roomAbove) >= least.height()) {
        const bool below = roomBelow >= roomAbove;
        const int h = std::min(wanted.height(), std::max(roomBelow, roomAbove));
        return QRect(left, below ? main.bottom() + 1 + gap : main.top() - gap - h, width, h);
    }
    // A screen too small for both: the far side of the screen, at the least size.
    const QRect last = beside(right, least.width());
    return last.translated(
        std::clamp(last.left(), screen.left(), screen.right() + 1 - last.width()) - last.left(), 0);
}

} // namespace benchwindow
