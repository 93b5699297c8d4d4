// The random offset added to the first checkpoint interval of a run, so
// that many tasks started together do not all take their snapshots at the
// same moment.
#pragma once

#include "wrapper/wrapper_state.h"

// Seeds the generator (from the modification time of "vm_image.vdi" and
// the clock), draws checkpoint_offset (0..599 whole seconds) and logs it.
void draw_checkpoint_offset(WRAPPER_STATE& state);

// Offset for a given seed; the same seed gives the same offset.
int checkpoint_offset_for_seed(unsigned seed);
