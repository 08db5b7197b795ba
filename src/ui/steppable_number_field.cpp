/*
 * Turns arrow keys and typed text into float values that reach the owner through one commit path.
 * An arrow key moves currentValue_, commits it and rewrites the text. Finished typing is parsed
 * and committed without touching currentValue_, so the owner has to answer with setValue before
 * later steps start from the typed number.
 */
#include "ui/steppable_number_field.h"

#include <QKeyEvent>

#include <fmt/printf.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace velumbra {

namespace {

// Gives strtof_l a locale whose decimal point is a full stop; created on first use and kept for
// the life of the process.
locale_t posixLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

}  // namespace

SteppableFloatField::SteppableFloatField(float value, float step, const QString& format, CommitHandler onCommit,
                                         QWidget* parent)
    : QLineEdit(parent), currentValue_(value), step_(step), format_(format), onCommit_(std::move(onCommit)) {
    setText(formatValue(format_, value));
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setFrame(false);
    QFont font = this->font();
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
    // Near-black field with white text in both appearances, no focus ring.
    setStyleSheet(QStringLiteral("QLineEdit { background-color: rgb(20, 20, 20); color: white; border: none; "
                                 "padding: 0px 2px; }"));
    setAttribute(Qt::WA_MacShowFocusRect, false);
    connect(this, &QLineEdit::editingFinished, this, &SteppableFloatField::endEditing);
}

void SteppableFloatField::setValue(float value) {
    if (!isEditing())
        setText(formatValue(format_, value));
    currentValue_ = value;
}

QString SteppableFloatField::formatValue(const QString& format, float value) {
    try {
        return QString::fromStdString(fmt::sprintf(format.toStdString(), double(value)));
    } catch (const fmt::format_error&) {
        // A format that fmt rejects ends here, and 1.0 then shows as "1".
        return QString::fromStdString(fmt::format("{}", value));
    }
}

std::optional<float> SteppableFloatField::parse(const QString& text) {
    QString normalized = text;
    normalized.replace(QLatin1Char(','), QLatin1Char('.'));
    const QByteArray bytes = normalized.toUtf8();
    // strtof_l skips leading white space by itself, so the end check below would not notice it.
    if (bytes.isEmpty() || std::isspace(static_cast<unsigned char>(bytes.front())))
        return std::nullopt;
    char* end = nullptr;
    const float value = strtof_l(bytes.constData(), &end, posixLocale());
    // "1,2,3" has become "1.2.3"; reading stops after "1.2", short of the end, and the text is
    // refused.
    if (end != bytes.constData() + bytes.size())
        return std::nullopt;
    // "inf" and "nan" are read in full, and "1e60" overflows a float to infinity.
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

void SteppableFloatField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        const float amount = (event->modifiers() & Qt::ShiftModifier) ? step_ * 10.0f : step_;
        stepBy(event->key() == Qt::Key_Up ? amount : -amount);
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void SteppableFloatField::stepBy(float amount) {
    currentValue_ = currentValue_ + amount;
    commit(currentValue_);
    // Reads currentValue_ again after the commit, so a value the handler set through setValue is
    // the one shown, even while the field has focus.
    setText(formatValue(format_, currentValue_));
}

void SteppableFloatField::endEditing() {
    // currentValue follows the owner's next update, not the typed text.
    if (const std::optional<float> value = parse(text()))
        commit(*value);
}

void SteppableFloatField::commit(float value) {
    // An empty std::function throws when called, and a field may be built without a handler.
    if (onCommit_)
        onCommit_(value);
    Q_EMIT committed(value);
}

}  // namespace velumbra
