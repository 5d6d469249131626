/*
 * Sets the flag to true: fixtures here must wait until the file is closed.
 */
#include "tests/support/platform.h"

const bool kSystemEnforcesExclusiveOpening = true;
