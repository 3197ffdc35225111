#pragma once

#include <QList>
#include <QString>

// A list of device addresses as an operator writes it, "1, 5, 7-9": numbers and ranges from 0 to 255, separated by
// commas (blanks allowed around them). Pure.
namespace AddressList {

constexpr int MaxAddress = 255;

// The addresses of text in ascending order, each once. False, with what is wrong in error (the part that is
// wrong quoted), when text holds anything else or no address at all.
bool parse(const QString &text, QList<int> *addresses, QString *error = nullptr);

// addresses as parse reads them, runs of three or more as ranges: {1, 5, 7, 8, 9} -> "1, 5, 7-9".
QString format(QList<int> addresses);

} // namespace AddressList
