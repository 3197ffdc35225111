#pragma once

// Lengths of time that limits are written in.
namespace Units {

// A day in milliseconds: the longest interval, budget or deadline any part of the tool takes.
constexpr int DayMs = 24 * 60 * 60 * 1000;

} // namespace Units
