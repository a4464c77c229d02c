// Fixed sentences of the modules' errors that are put together from parts
// (a command's label, an input's number) at compile time, so that every
// one is still a constant text with static storage.
#pragma once

#include <cstddef>

namespace velkor::host {

// A sentence put together at compile time. Text that would not fit stops
// the compilation (the throw cannot be evaluated in a constant expression).
struct Sentence {
  static constexpr std::size_t kCapacity = 128;
  char text[kCapacity] = {};
  std::size_t length = 0;

  constexpr Sentence& operator<<(const char* s) {
    for (; *s != '\0'; ++s) {
      if (length + 1 >= kCapacity) throw "sentence too long";
      text[length++] = *s;
    }
    return *this;
  }
  constexpr Sentence& operator<<(int n) {
    char digits[12] = {};
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n > 0);
    while (count > 0) {
      const char d[2] = {digits[--count], '\0'};
      *this << d;
    }
    return *this;
  }
};

}  // namespace velkor::host
