// Distinct names on disc. Two entries of one folder must never be recorded under one name:
// a reader then shows one file twice, or one over the other. Names that differ only in case
// are different files on Linux, and a name cut to what a hierarchy holds, or made valid for
// it, can meet another. Preparation gives every entry whose name in a hierarchy equals an
// earlier entry's in the same folder a numbered tail ("report~2.txt"): in the ISO 9660 and
// Joliet hierarchies equal means equal ignoring case, since their main readers fold case,
// and in ISO 9660 also without a version suffix ";1" or the dot of "NAME.", which readers
// drop; in UDF, which keeps case, equal means equal.
#pragma once

#include "engine/layout/kbpTreeTypes.h"

namespace kbp {

// Sets the NamesOnDisc of the entries that need one, in every folder and in every hierarchy
// the layout has; clears those of all others. A layout without such names gets none.
void AssignNamesOnDisc(TLayout& cd);

}  // namespace kbp
