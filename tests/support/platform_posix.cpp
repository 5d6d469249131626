/*
 * Sets the flag to false: fixtures here may read or remove a file still open.
 */
#include "tests/support/platform.h"

const bool kSystemEnforcesExclusiveOpening = false;
