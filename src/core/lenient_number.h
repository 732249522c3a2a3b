#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace kx {

// The numeric value of a text read leniently: leading blanks skipped, the
// longest leading number taken (sign, digits, fraction, exponent), 0 when the
// text does not start with one. Never fails.
double leadingNumber(const QString &text);

// leadingNumber() rounded to the nearest integer, a half going to the even
// neighbour; empty when the result does not fit a 16-bit signed integer.
std::optional<qint16> lenientInt16(const QString &text);

} // namespace kx
