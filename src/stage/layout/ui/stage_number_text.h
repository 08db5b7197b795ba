#pragma once
// Reading a number from a stage field's text: the whole text must be one decimal number as the
// POSIX locale reads it ("." as the decimal point, optional sign and exponent), with nothing
// before or after it. Texts that read as NaN or infinity ("nan", "inf", "1e999") count as no
// number: a stored layout must stay encodable.

#include <QString>

#include <optional>

namespace velumbra {

std::optional<double> parseStageNumber(const QString& text);

}  // namespace velumbra
