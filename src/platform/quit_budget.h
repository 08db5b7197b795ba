#pragma once
// The time a quit may still spend waiting for the cloud. The waits at quit (the last push of
// the live state, the presence's offline write) are queued behind each other on one
// connection: with the service out of reach, each waiting out a bound of its own would add
// up. Started once when the quit begins, the budget is what they share.

#include <chrono>
#include <optional>

namespace velumbra::QuitBudget {

// Opens the budget (from now) for the rest of the process; a later call does not extend it.
void start(std::chrono::milliseconds total);
// What is left of the budget (never below zero), or `fallback` while no quit has begun.
std::chrono::milliseconds remaining(std::chrono::milliseconds fallback);
// Whether a quit has begun (for tests: the budget is per process).
bool started();
// Closes the budget again (tests only).
void resetForTesting();

}  // namespace velumbra::QuitBudget
