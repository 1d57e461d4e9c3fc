#pragma once

#include <QString>

// Text forms of numbers as the program writes them into lists, logs and files:
// always with a point, whatever the system locale.
namespace NumberText {

// General decimal form: up to 15 significant digits, no trailing zeros, no
// thousands separator (60 -> "60", 1520.5 -> "1520.5", -310 -> "-310").
QString general(double value);

// The general form when it reads back as the same number, otherwise the shortest form
// that does ("0.3333333333333333"): for files the program reads back.
QString exact(double value);

// The seven-significant-digit form used for single-precision values.
QString float7(float value);

} // namespace NumberText
