// The one font colour of the message list, which tells the state of the last action.
#pragma once

#include <cstdint>

namespace morvik::app {

enum class ListColour {
  Maroon,  // a neutral result
  Red,     // a problem
  Teal,    // an operation running
};

struct Rgb {
  uint8_t red, green, blue;
};

constexpr Rgb RgbOf(ListColour colour) {
  switch (colour) {
    case ListColour::Maroon:
      return {128, 0, 0};
    case ListColour::Red:
      return {255, 0, 0};
    case ListColour::Teal:
      return {0, 128, 128};
  }
  return {0, 0, 0};
}

// The progress bar's colour while an image is built, a disc verified or erased, and while a
// disc is written.
inline constexpr Rgb kBarColourImage = {117, 207, 255};
inline constexpr Rgb kBarColourDisc = {255, 128, 128};

}  // namespace morvik::app
