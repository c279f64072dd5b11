#pragma once

// A workflow the model wrote anew in place of a stored one: the user's own texts on the steps
// it kept, and the stored workflow's identity, so that saving it updates that workflow.

#include "proto/workflow.hpp"

namespace brindlecrest::app::agent {

// Makes `rewrite` a new version of `base`: it takes the base's id, name, author and times (its
// `updated_at` names the version it was made from), and its description when it has none. Each
// step of the rewrite that stands for a step of the base (first the longest run of steps alike
// in order, then, between two such steps, steps of the same kind in order, then any step alike
// elsewhere) becomes that step changed: its id, policy and the settings a plan cannot say are
// the base step's, and so is its `data` (the user's label and editor fields) when the step is
// unchanged; a changed one keeps only its label and whether it is switched off. A step of its
// own whose id is one of the base's is given another.
void carry_over(const proto::WorkflowDefinition& base, proto::WorkflowDefinition& rewrite);

}  // namespace brindlecrest::app::agent
