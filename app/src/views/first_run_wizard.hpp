// The first-run wizard's page: the step indicator, the welcome choices, the page of each route,
// the footer and the "Initialize vault?" question. It edits the page's own values (step, choice,
// paths) in place and returns what its buttons asked for; the wizard carries that out.
#pragma once

#include "first_run_state.hpp"

namespace ulvo_quillery::first_run_wizard {

// Draws the page over the whole main viewport; never fails.
WizardClicks show_first_run_wizard(FirstRunState& state);

}  // namespace ulvo_quillery::first_run_wizard
