// The start plan of the host: from a start request and what the host offers
// to the place, the program and its argument vector, without spawning.
#include <gtest/gtest.h>
