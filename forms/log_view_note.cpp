// A note on a line of the log: the line opened in an editor where it
// stands, kept with Return, dropped with Escape, as an item view's editor.
#include "log_view.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>

#include <algorithm>

namespace forms {

// --- Editing ----------------------------------------------------------------

void LogView::editLine(int line, QKeyEvent* firstKey)
{
    if (readOnly_ || line < 0 || line >= shown_)
        return;
    closeEditor(true);
    makeCurrent(line);
    auto* editor = new QLineEdit(viewport());
    editor->setFrame(style()->styleHint(QStyle::SH_ItemView_DrawDelegateFrame, nullptr, editor));
    editor->setText(lineText(line));
    editor->selectAll();
    editor->installEventFilter(this);
    connect(editor, &QLineEdit::editingFinished, this, [this] { closeEditor(true); });
    editor_ = editor;
    editedLine_ = line;
    placeEditor();
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
    if (firstKey)
        QApplication::sendEvent(editor, firstKey);
}

void LogView::closeEditor(bool commit)
{
    if (!editor_)
        return;
    QLineEdit* editor = editor_;
    editor_ = nullptr;
    const int line = editedLine_;
    editedLine_ = -1;
    QObject::disconnect(editor, nullptr, this, nullptr);
    editor->removeEventFilter(this);
    const std::size_t index = first_ + static_cast<std::size_t>(line);
    if (commit && line >= 0 && index < lines_.count()) {
        const QByteArray text = editor->text().toUtf8();
        const std::string_view edited(text.constData(), static_cast<std::size_t>(text.size()));
        if (edited != lines_.line(index)) {
            lines_.replace(index, edited);
            widen(line, lineWidth(edited));
            if (QAccessible::isActive())
                if (QAccessibleInterface* log = QAccessible::queryAccessibleInterface(this))
                    if (QAccessibleInterface* cell = log->tableInterface()->cellAt(line, 0)) {
                        QAccessibleEvent changed(cell, QAccessible::NameChanged);
                        QAccessible::updateAccessibility(&changed);
                    }
        }
    }
    // The note had the keyboard, or will have it when the window is in front
    // again (it lost it to another window, which ends the note).
    const bool hadFocus = editor->hasFocus() || window()->focusWidget() == editor;
    // The keyboard comes back to the log before the editor goes, so that it
    // never passes on to the window's next control.
    if (hadFocus)
        setFocus(Qt::OtherFocusReason);
    editor->hide();
    editor->deleteLater();
    viewport()->update();
    // Lines that came meanwhile: the view follows again if it did, once the
    // step that ended the note is over (a click is not scrolled away under
    // the mouse).
    if (following_)
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (following_ && !editor_)
                    scrollToEnd();
            },
            Qt::QueuedConnection);
}

// The note's editor lies on its line, and moves with it. Scrolled off screen
// it stays open and keeps the keyboard, as in a list: hidden, it would hand
// the keyboard on to the window's next control (the Stop button), and the
// operator's next Space would press it.
void LogView::placeEditor()
{
    if (!editor_)
        return;
    const QRect row = lineRect(editedLine_);
    editor_->setGeometry(0, row.top(), viewport()->width(), row.height());
}

// The note's keys, as an item view's editor has them: Return keeps the note
// (taken here: a line edit would let it through to the window's default
// button, which starts a run), Escape drops it, Tab and Shift+Tab keep it
// and open the next or the line before for a note.
bool LogView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != editor_)
        return QAbstractScrollArea::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel)) {
        event->accept();
        return true;
    }
    if (event->type() != QEvent::KeyPress)
        return QAbstractScrollArea::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Cancel)) {
        closeEditor(false);
        return true;
    }
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        closeEditor(true);
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
        const int line = editedLine_ + (key->key() == Qt::Key_Tab ? 1 : -1);
        closeEditor(true);
        const int next = std::clamp(line, 0, shown_ - 1);
        makeCurrent(next);
        select(next, next, Clear | Select);
        editLine(next);
        return true;
    }
    default:
        return false;
    }
}

} // namespace forms