#pragma once

namespace tovra {

enum class TextDirection { leftToRight, rightToLeft };

}  // namespace tovra
