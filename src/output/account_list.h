#pragma once
// The account listing text: one '<ID=..|Name=..|UID=..|Type=..|Credit=..|SFID=..|CanHedge=..>'
// group per account, no header.

#include <string>
#include <vector>

#include "quorobj_records.h"

// Replaces out with one group per non-null account, in order, values unescaped; an empty
// list gives an empty text. Reads at most the size of each char field, so a record whose
// text fills its field completely is still read safely.
void FormatAccountList(const std::vector<const AccInfo*>& accounts, std::string& out);
