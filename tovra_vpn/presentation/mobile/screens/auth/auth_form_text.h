#pragma once

#include <QString>

class QLabel;

namespace tovra {

// The white robotoMono 16 line over a sign-in form.
QLabel* authFormText(const QString& text);

}  // namespace tovra
