/*
 * Draws the bench's board and fixture as a wiring diagram at fixed coordinates, with lamps on top
 * and a spoken description of the same state. setView takes in a new view: it sets the lamps,
 * renews the description, and asks for a repaint only if something the diagram itself draws is
 * different. netsOf turns fixture, jumper, relays and faults into a list of cables, which both the
 * description and the painting use, so that the two agree. Painting puts down a cached picture of
 * the fixed part, then draws the changing part over it from the stored view.
 */
#include "board_drawing.h"

#include "indicator.h"

#include <QPainter>
#include <QPainterPath>
#include <QStringList>

#include <algorithm>
#include <bit>
#include <tuple>

namespace benchwindow {

using simulator::BenchView;
using simulator::Uart;

namespace {

// The drawing's grid: one row per UART, relay contact and input; the
// board's terminals on its right edge, the fixture's cables beyond them.
constexpr int Width = 640;
constexpr int Height = 358;
constexpr int BoardLeft = 6;
constexpr int BoardTop = 26;
constexpr int TerminalX = 346;
constexpr int LaneX = 376;
// Each net gets a vertical lane by its place in the list: the first at x 376, the second at 396,
// the third at 416.
constexpr int LaneGap = 20;
constexpr int LampX = 66;
// Rows are indexed by the same numbers that serve as bit positions in a net's receiver mask, so
// the order of the entries matters.
constexpr int UartY[4] = {48, 70, 92, 114};
constexpr int EnableY = 142;
constexpr int ContactY[2][2] = {{168, 188}, {216, 236}}; // [relay][break, make]
constexpr int LatchNoteY = 260;
constexpr int InputY[4] = {282, 302, 322, 342};
// Rows are 22 apart, so UART A has TX at 44 and RX at 52, and B's TX follows at 66. The offset
// also keeps a loop from a UART to itself visible as two separate lines.
constexpr int SignalOffset = 4; // TX above a UART's row, RX below

const QColor Amber(240, 180, 40);
const QColor Green(60, 170, 70);
// Red stands for power and for warnings, blue for data that flows, and the idle grey for whatever
// is open, off or dead.
const QColor Red(215, 50, 40);
const QColor Blue(40, 95, 190);
const QColor Idle(160, 160, 160);
const QColor Ink(40, 40, 40);
const QColor Note(105, 105, 105);

constexpr const char* ContactNames[2] = {"break", "make"};
constexpr const char* InputLines[4] = {"DCD", "DSR", "CTS", "RI"};

QString letter(int uart)
{
    return QString(QChar(simulator::uartLetter(static_cast<Uart>(uart))));
}

// "0, 1" or "B, C".
QString listOf(unsigned bits, bool uarts)
{
    QStringList items;
    for (int i = 0; i < 4; ++i) {
        if (bits & (1u << i))
            items << (uarts ? letter(i) : QString::number(i));
    }
    return items.join(", ");
}

// "0 and 1", "A, B and C".
QString spokenList(unsigned bits, bool uarts)
{
    // An empty mask gives an empty string, which splits into a single empty item, so the short way
    // out below returns "" for it.
    QStringList items = listOf(bits, uarts).split(", ");
    if (items.size() < 2)
        return items.join("");
    const QString last = items.takeLast();
    return items.join(", ") + " and " + last;
}

QString fixtureText(const BenchView& view)
{
    // The length is passed along, so the conversion does not depend on a terminating null after
    // the name.
    return QString::fromUtf8(simulator::fixtureName(view.fixture).data(),
                             static_cast<int>(simulator::fixtureName(view.fixture).size()));
}

QString jumperText(simulator::Jumper jumper)
{
    const auto name = simulator::jumperName(jumper);
    return QString::fromUtf8(name.data(), static_cast<int>(name.size()));
}

bool jumperFits(const BenchView& view)
{
    return view.jumper == simulator::jumperFor(view.fixture);
}

// The height at which a net leaves the board. A power net's from packs relay and contact as relay
// * 2 + contact, so 3 is relay 1's make contact at y 236; for a data net it is the UART, so 1 is
// B's TX at 66.
int sourceY(const Net& net)
{
    return net.power ? ContactY[net.from / 2][net.from % 2] : UartY[net.from] - SignalOffset;
}

int sinkY(const Net& net, int sink)
{
    return net.power ? InputY[sink] : UartY[sink] + SignalOffset;
}

// Draws a head pointing left, into the board, with its base 7 to the right of the tip. Cable lines
// therefore end at TerminalX + 7, where a thick pen cannot blunt the point.
void arrowInto(QPainter& painter, QPointF tip)
{
    QPainterPath head;
    head.moveTo(tip);
    head.lineTo(tip + QPointF(7, -3.5));
    head.lineTo(tip + QPointF(7, 3.5));
    head.closeSubpath();
    painter.fillPath(head, painter.pen().color());
}

// Fills with the pen's colour and then leaves the painter without a brush, which paintLive relies
// on for its hollow contact circles.
void dot(QPainter& painter, QPointF at)
{
    painter.setBrush(painter.pen().color());
    painter.drawEllipse(at, 2.5, 2.5);
    painter.setBrush(Qt::NoBrush);
}

// Text whose vertical centre is at y.
void textAt(QPainter& painter, int x, int y, const QString& text)
{
    // drawText places the baseline, not the centre. With an ascent of 12 and a descent of 4 the
    // baseline goes to y + 4, and the text spans y - 8 to y + 8.
    const QFontMetrics metrics = painter.fontMetrics();
    painter.drawText(QPoint(x, y + (metrics.ascent() - metrics.descent()) / 2), text);
}

} // namespace

// Lists relay contacts first, break before make, then UART A to D; paintLive turns a net's index
// into its lane, so this order shapes the picture. A contact that is cabled but open stays in the
// list as not live, so switching a relay changes colours and never moves a cable.
std::vector<Net> netsOf(const BenchView& view)
{
    std::vector<Net> nets;
    const simulator::ContactMap contacts = simulator::contactsOf(view.fixture);
    for (int relay = 0; relay < 2; ++relay) {
        for (int contact = 0; contact < 2; ++contact) {
            if (contacts[relay][contact] == 0)
                continue;
            // The make contact closes with the relay energised, the break contact without: for an
            // energised relay, contact 1 gives true == true, closed, and contact 0 gives false ==
            // true, open.
            const bool closed = (contact == 1) == view.relays[relay].energised;
            nets.push_back({true, relay * 2 + contact, contacts[relay][contact], closed});
        }
    }
    constexpr int c = 2, d = 3;
    for (int uart = 0; uart < simulator::UartCount; ++uart) {
        unsigned to = simulator::cabledReceivers(view.fixture, static_cast<Uart>(uart));
        // Takes away only C's own bit, leaving its other receivers. If there are none, the mask
        // becomes 0, the net is dropped below, and a net of UART D moves one lane to the left.
        if (uart == c && view.faults.noLoopC)
            to &= ~(1u << c); // the loop is missing from the cables
        // Added whatever the fixture is, so UART D can have a net even with nothing cabled to it.
        if (uart == d && view.faults.loopD)
            to |= 1u << d;
        if (to == 0)
            continue;
        // UART D's loop is on the board, before the jumper's line drivers.
        const bool flows = (uart == d || jumperFits(view)) && !view.faults.txDead[uart];
        nets.push_back({false, uart, to, flows});
    }
    return nets;
}

// Creates the lamps once, on the rows of the drawing; setView afterwards only switches them. The
// size is fixed to Width by Height because every coordinate is a constant and nothing scales.
BoardDrawing::BoardDrawing(QWidget* parent) : QWidget(parent)
{
    setObjectName("board");
    setAccessibleName("Pellix board and fixture");
    setFocusPolicy(Qt::TabFocus); // a screen reader user can land on it and hear it
    setMinimumSize(Width, Height);
    setMaximumSize(Width, Height);
    const auto place = [](Indicator* lamp, int x, int y) {
        // Centres the lamp on its row using the height it has at this moment, so a lamp that
        // changed its height later would sit off the row.
        lamp->move(x, y - lamp->height() / 2);
        return lamp;
    };
    for (int uart = 0; uart < simulator::UartCount; ++uart) {
        const QString name = "UART " + letter(uart);
        UartLamps& lamps = uarts_[uart];
        lamps.open = place(new Indicator("open", name + " open", Green, this), 112, UartY[uart]);
        // Only UART C and D get DTR and RTS lamps. Both are made together, which lets setView test
        // dtr alone before using either.
        if (uart >= 2) {
            lamps.dtr = place(new Indicator("DTR", name + " DTR", Amber, this), 164, UartY[uart]);
            lamps.rts = place(new Indicator("RTS", name + " RTS", Amber, this), 208, UartY[uart]);
        }
    }
    enable_ = place(new Indicator("relay enable", "relay enable", Amber, this), 14, EnableY);
    for (int relay = 0; relay < 2; ++relay) {
        const QString name = "relay " + QString::number(relay);
        latched_[relay] = place(new Indicator("latched on", name + " latched on", Amber, this),
                                LampX + 2, ContactY[relay][0]);
        energised_[relay] = place(new Indicator("energised", name + " energised", Red, this),
                                  LampX + 2, ContactY[relay][1]);
    }
    for (int input = 0; input < 4; ++input) {
        inputs_[input] = place(new Indicator(InputLines[input],
                                             "input " + QString::number(input) + ", " +
                                                 InputLines[input] + " of UART D",
                                             Green, this),
                               LampX + 2, InputY[input]);
    }
    // Brings lamps and description in line with the initial view. It compares view_ with itself,
    // so it asks for no repaint.
    setView(view_);
}

QSize BoardDrawing::sizeHint() const
{
    return {Width, Height};
}

void BoardDrawing::setView(const BenchView& view)
{
    for (int uart = 0; uart < simulator::UartCount; ++uart) {
        const BenchView::Port& port = view.ports[uart];
        uarts_[uart].open->setOn(port.open);
        if (uarts_[uart].dtr) {
            uarts_[uart].dtr->setOn(port.dtr);
            uarts_[uart].rts->setOn(port.rts);
        }
    }
    enable_->setOn(view.relayEnable);
    for (int relay = 0; relay < 2; ++relay) {
        latched_[relay]->setOn(view.relays[relay].latched);
        energised_[relay]->setOn(view.relays[relay].energised);
    }
    for (int input = 0; input < 4; ++input)
        inputs_[input]->setOn((view.inputs & (1u << input)) != 0);
    const QString description = describe(view);
    // Setting it only on a real change keeps assistive technology from being bothered by views
    // that read the same.
    if (description != accessibleDescription())
        setAccessibleDescription(description);
    // Redrawn only when what the drawing itself shows has changed; the lamps
    // redraw themselves.
    const auto drawn = [](const BenchView& v) {
        // The COM numbers are gathered alone because the rest of a port (open, DTR, RTS) shows
        // only on lamps.
        std::array<unsigned, simulator::UartCount> coms{};
        for (int uart = 0; uart < simulator::UartCount; ++uart)
            coms[uart] = v.ports[uart].com;
        // Everything that paintBoard and paintLive read from the view has to be in this tuple. A
        // field painted but not listed here would stay stale on screen until some other change
        // caused a repaint.
        return std::tuple(v.fixture, v.jumper, v.faults, v.relays[0].energised,
                          v.relays[1].energised, v.inputs, coms);
    };
    // The comparison has to come before view_ is overwritten; after it, both sides would be equal
    // and the drawing would never be refreshed.
    const bool redraw = drawn(view) != drawn(view_);
    view_ = view;
    if (redraw)
        update();
}

QString BoardDrawing::describe(const BenchView& view)
{
    QStringList parts;
    QString cabling = "Fixture " + fixtureText(view) + ", jumper " + jumperText(view.jumper);
    if (view.faults.jumperStuck)
        cabling += " (stuck)";
    parts << cabling + ".";
    for (const Net& net : netsOf(view)) {
        if (net.power) {
            // Each arg call fills the lowest-numbered marker still left, so the calls must follow
            // the numbers. From 3 with mask 0b0011, live, reads "Relay 1 make contact feeds inputs
            // 0 and 1, closed."
            parts << QString("Relay %1 %2 contact feeds input%3 %4, %5.")
                         .arg(net.from / 2)
                         .arg(ContactNames[net.from % 2])
                         .arg(std::popcount(net.to) > 1 ? "s" : "")
                         .arg(spokenList(net.to, false))
                         .arg(net.live ? "closed" : "open");
        } else {
            parts << QString("UART %1 sends to %2, %3.")
                         .arg(letter(net.from))
                         .arg(spokenList(net.to, true))
                         .arg(net.live ? "data flows" : "no data");
        }
    }
    // Nets carry only power and transmitted data, so the null modem's handshake lines are added as
    // fixed words, here and in paintLive.
    if (view.fixture == simulator::Fixture::NullModem)
        parts << "DTR to the other side's DSR and DCD, RTS to its CTS.";
    for (int relay = 0; relay < 2; ++relay) {
        parts << QString("Relay %1 %2.")
                     .arg(relay)
                     .arg(view.relays[relay].energised ? "energised" : "off");
    }
    parts << (view.inputs == 0 ? QString("No input on.")
                               : QString("Input%1 %2 on.")
                                     .arg(std::popcount(view.inputs) > 1 ? "s" : "")
                                     .arg(spokenList(view.inputs, false)));
    return parts.join(" ");
}

namespace {

struct Fonts {
    QFont plain, bold, small;
    // Bold and small are derived from the painter's font on entry, so the painter must arrive with
    // the widget's plain font set.
    explicit Fonts(const QFont& base) : plain(base), bold(base), small(base)
    {
        bold.setBold(true);
        small.setPointSizeF(base.pointSizeF() * 0.85);
    }
};

} // namespace

// What never changes while the bench runs: the board, its labels and lines.
void BoardDrawing::paintBoard(QPainter& painter) const
{
    // Of the view, only the COM numbers may be read in here: they are the one part of it that
    // paintEvent compares before reusing the picture.
    const BenchView& v = view_;
    const Fonts fonts(painter.font());
    const QFont &bold = fonts.bold, &small = fonts.small, &plain = fonts.plain;

    painter.setPen(QPen(Ink, 1.2));
    painter.setBrush(QColor(236, 244, 236));
    // The outline runs from y 26 to 354 (358 - 26 - 4 = 328 high) and ends on the right at
    // TerminalX, where the fixture's cables begin.
    painter.drawRoundedRect(
        QRect(BoardLeft, BoardTop, TerminalX - BoardLeft, Height - BoardTop - 4), 6, 6);
    painter.setBrush(Qt::NoBrush);
    painter.setFont(bold);
    textAt(painter, 12, 13, "Pellix board");

    // UARTs: their ports, lines and TX/RX pins at the board's edge.
    for (int uart = 0; uart < simulator::UartCount; ++uart) {
        const int y = UartY[uart];
        painter.setFont(bold);
        painter.setPen(Ink);
        textAt(painter, 14, y, "UART " + letter(uart));
        painter.setFont(plain);
        painter.setPen(Note);
        textAt(painter, 72, y, "COM" + QString::number(v.ports[uart].com));
        painter.setPen(QPen(Note, 1));
        // The two pin lines lie at the heights sourceY and sinkY give for this UART, so cables
        // drawn later meet them at the edge.
        for (const int offset : {-SignalOffset, SignalOffset})
            painter.drawLine(252, y + offset, TerminalX, y + offset);
    }

    painter.setFont(small);
    painter.setPen(Note);
    textAt(painter, 112, EnableY, "DTR of UART D");
    textAt(painter, 14, LatchNoteY, "D RTS rising latches C DTR (relay 0), C RTS (relay 1)");
    for (int relay = 0; relay < 2; ++relay) {
        painter.setFont(bold);
        painter.setPen(Ink);
        textAt(painter, 14, ContactY[relay][0], "relay " + QString::number(relay));
        painter.setFont(small);
        painter.setPen(Note);
        for (int contact = 0; contact < 2; ++contact)
            painter.drawText(QPointF(282, ContactY[relay][contact] - 4), ContactNames[contact]);
        // The common of the changeover contact, on power.
        const QPointF power(168, (ContactY[relay][0] + ContactY[relay][1]) / 2.0);
        painter.setPen(QPen(Red, 1.5));
        painter.drawEllipse(power, 6, 6);
        painter.drawText(QRectF(power.x() - 6, power.y() - 6, 12, 12), Qt::AlignCenter, "+");
        // Runs from the circle's rim at x 174 to x 194, which is the x of the pivot in paintLive;
        // the two numbers have to move together.
        painter.drawLine(power + QPointF(6, 0), power + QPointF(26, 0));
    }
    painter.setFont(bold);
    painter.setPen(Ink);
    for (int input = 0; input < 4; ++input)
        textAt(painter, 14, InputY[input], "input " + QString::number(input));
    painter.setFont(plain);
}

// What the bench changes: the cabling, the jumper, the relays' contacts and
// the inputs' lines.
void BoardDrawing::paintLive(QPainter& painter) const
{
    const BenchView& v = view_;
    const Fonts fonts(painter.font());
    const QFont &bold = fonts.bold, &small = fonts.small, &plain = fonts.plain;
    painter.setFont(bold);
    painter.setPen(Ink);
    textAt(painter, TerminalX + 8, 13, "Fixture " + fixtureText(v));

    // The jumper selects the line drivers of UART A to C.
    const QRect jumper(284, UartY[0] - 15, 48, UartY[2] - UartY[0] + 30);
    painter.setPen(QPen(Ink, 1));
    painter.setBrush(v.faults.jumperStuck ? QColor(250, 215, 200) : QColor(250, 240, 190));
    // The filled box spans y 33 to 107 and so hides the pin lines of UART A to C behind it, while
    // UART D's, from y 110 down, pass below it, as D does not go through the jumper.
    painter.drawRect(jumper);
    painter.setBrush(Qt::NoBrush);
    painter.setFont(small);
    painter.drawText(jumper.adjusted(0, 6, 0, 0), Qt::AlignHCenter | Qt::AlignTop, "jumper");
    painter.setFont(bold);
    painter.drawText(jumper, Qt::AlignCenter, jumperText(v.jumper));
    if (v.faults.jumperStuck) {
        painter.setFont(small);
        painter.setPen(Red);
        painter.drawText(jumper.adjusted(0, 0, 0, -6), Qt::AlignHCenter | Qt::AlignBottom, "stuck");
    }

    // Relays: a changeover contact each, its common on power, its arm on the
    // make contact while energised.
    for (int relay = 0; relay < 2; ++relay) {
        const int breakY = ContactY[relay][0], makeY = ContactY[relay][1];
        const QPointF pivot(194, (breakY + makeY) / 2.0);
        const QPointF contacts[2] = {{232, double(breakY)}, {232, double(makeY)}};
        const bool energised = v.relays[relay].energised;
        painter.setPen(QPen(Red, 1.5));
        dot(painter, pivot);
        const QPointF& closedAt = contacts[energised ? 1 : 0];
        painter.setPen(QPen(Red, 2));
        // Stops 4 short of the contact's centre, just outside its circle of radius 3, so the
        // circle stays hollow.
        painter.drawLine(pivot, closedAt - QPointF(4, 0));
        for (int contact = 0; contact < 2; ++contact) {
            const bool closed = (contact == 1) == energised;
            painter.setPen(QPen(closed ? Red : Idle, closed ? 2 : 1.2));
            painter.drawEllipse(contacts[contact], 3, 3);
            painter.drawLine(contacts[contact] + QPointF(3, 0),
                             QPointF(TerminalX, contacts[contact].y()));
        }
    }

    // Inputs, read as the modem lines of UART D.
    for (int input = 0; input < 4; ++input) {
        const int y = InputY[input];
        const bool on = (v.inputs & (1u << input)) != 0;
        // The colour follows the input state the bench reports, not whether a live net leads to
        // it.
        painter.setPen(QPen(on ? Red : Idle, on ? 2 : 1.2));
        painter.drawLine(112, y, TerminalX, y);
    }

    // The fixture's cables, each on a lane of its own.
    const std::vector<Net> nets = netsOf(v);
    // Labels share one column right of the last lane: with 6 nets, 376 + 120 + 4 = 500. Two relays
    // with two contacts each and four UARTs give at most 8 nets, which puts it at 540 of the 640
    // available.
    const int labelX = LaneX + static_cast<int>(nets.size()) * LaneGap + 4;
    painter.setFont(plain);
    if (nets.empty()) {
        painter.setPen(Note);
        painter.drawText(QRect(TerminalX, BoardTop, Width - TerminalX, Height - BoardTop),
                         Qt::AlignCenter, "nothing cabled");
    }
    for (std::size_t i = 0; i < nets.size(); ++i) {
        const Net& net = nets[i];
        const double x = LaneX + static_cast<double>(i) * LaneGap;
        // Not being live outranks the kind of net: an open contact's cable is solid grey, a data
        // cable without data is grey and dashed.
        const QColor colour = !net.live ? Idle : net.power ? Red : Blue;
        QPen pen(colour, net.live ? 2 : 1.5);
        if (!net.power && !net.live)
            pen.setStyle(Qt::DashLine);
        painter.setPen(pen);
        const int from = sourceY(net);
        // The vertical trunk starts as a point at the source and grows to take in each receiver.
        // UART A to B and C starts at 44, reaches 74 and then 96, and is drawn from 44 to 96 once
        // all sinks are known.
        int top = from, bottom = from;
        painter.drawLine(QPointF(TerminalX, from), QPointF(x, from));
        dot(painter, {x, double(from)});
        for (int sink = 0; sink < 4; ++sink) {
            if (!(net.to & (1u << sink)))
                continue;
            const int y = sinkY(net, sink);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            painter.drawLine(QPointF(x, y), QPointF(TerminalX + 7, y));
            dot(painter, {x, double(y)});
            arrowInto(painter, {double(TerminalX), double(y)});
        }
        painter.drawLine(QPointF(x, top), QPointF(x, bottom));
        painter.setPen(net.live ? Ink : Note);
        textAt(painter, labelX, from,
               net.power ? QString("relay %1 %2 \u2192 input%3 %4")
                               .arg(net.from / 2)
                               .arg(ContactNames[net.from % 2])
                               .arg(std::popcount(net.to) > 1 ? "s" : "")
                               .arg(listOf(net.to, false))
                         : QString("%1 \u2192 %2").arg(letter(net.from), listOf(net.to, true)));
    }
    painter.setFont(small);
    if (v.fixture == simulator::Fixture::NullModem) {
        painter.setPen(Note);
        textAt(painter, labelX, UartY[2], "DTR \u2192 DSR, DCD; RTS \u2192 CTS");
    }
    // A fixture that needs a jumper other than Rs232 counts as having data cables; for one that
    // needs Rs232, receivers on UART A decide it. The legend and the jumper warning below depend
    // on this.
    const bool dataCables = simulator::jumperFor(v.fixture) != simulator::Jumper::Rs232 ||
                            simulator::cabledReceivers(v.fixture, Uart::A) != 0;
    // UART D's loop puts a TX and an RX line on show even without data cables, so the legend is
    // needed then too.
    if (dataCables || v.faults.loopD) {
        painter.setPen(Note);
        textAt(painter, TerminalX + 8, UartY[3] + 20, "each UART: TX above, RX below");
    }
    if (dataCables && !jumperFits(v)) {
        painter.setPen(Red);
        textAt(painter, TerminalX + 8, UartY[3] + 36,
               "No data: these cables need jumper " + jumperText(simulator::jumperFor(v.fixture)));
    }
}

void BoardDrawing::paintEvent(QPaintEvent*)
{
    // The board is drawn once into a picture: most redraws change only
    // contacts, lines and cables.
    std::array<unsigned, simulator::UartCount> coms{};
    for (int uart = 0; uart < simulator::UartCount; ++uart)
        coms[uart] = view_.ports[uart].com;
    const qreal ratio = devicePixelRatioF();
    // The picture is rebuilt when there is none yet, when a COM number has changed, or when the
    // pixel ratio has, as on a move to another screen.
    if (board_.isNull() || boardComs_ != coms || board_.devicePixelRatio() != ratio) {
        // Sized in device pixels to stay sharp: at a ratio of 2 it is 1280 x 716. Setting the
        // ratio on it next lets paintBoard keep using the 640 x 358 coordinates.
        board_ = QPixmap(size() * ratio);
        board_.setDevicePixelRatio(ratio);
        // A new pixmap's contents are undefined; clearing it lets the widget's background show
        // around the board.
        board_.fill(Qt::transparent);
        QPainter painter(&board_);
        // A painter on a pixmap does not take over the widget's font, unlike the one opened on the
        // widget below.
        painter.setFont(font());
        painter.setRenderHint(QPainter::Antialiasing);
        paintBoard(painter);
        boardComs_ = coms;
    }
    QPainter painter(this);
    // The picture has to go down first, since paintLive draws over it and covers part of it with
    // the jumper's box.
    painter.drawPixmap(0, 0, board_);
    painter.setRenderHint(QPainter::Antialiasing);
    paintLive(painter);
}

} // namespace benchwindow
