#pragma once
// A compact single-precision number field: type a number, or step it with the up and down
// arrow keys (ten times the step with Shift). Every stepped or typed value goes to onCommit.

#include <QLineEdit>
#include <QString>

#include <functional>
#include <optional>

namespace velumbra {

class SteppableFloatField : public QLineEdit {
    Q_OBJECT
public:
    using CommitHandler = std::function<void(float)>;

    SteppableFloatField(float value, float step, const QString& format, CommitHandler onCommit,
                        QWidget* parent = nullptr);

    // Update from the owner: the bound value (and the other fields). The text is rewritten only
    // while the operator is not editing; steps always start from the new value.
    void setValue(float value);
    void setStep(float step) { step_ = step; }
    void setFormat(const QString& format) { format_ = format; }
    void setOnCommit(CommitHandler onCommit) { onCommit_ = std::move(onCommit); }

    float currentValue() const { return currentValue_; }
    float step() const { return step_; }
    bool isEditing() const { return hasFocus(); }

    // printf-style formatting that ignores the process locale ("%.2f" -> "12.50").
    static QString formatValue(const QString& format, float value);
    // The whole text as a finite number; "," reads as "."; leading white space, trailing text,
    // empty text, infinities and NaN are refused.
    static std::optional<float> parse(const QString& text);

Q_SIGNALS:
    void committed(float value);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void stepBy(float amount);
    void endEditing();
    void commit(float value);

    float currentValue_;
    float step_;
    QString format_;
    CommitHandler onCommit_;
};

}  // namespace velumbra
