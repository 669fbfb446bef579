/*
 * Finds a kind's layout by linear search; the dereference needs every kind in kReplyTable.
 */
#include "link/replytable.h"

#include <algorithm>

namespace Xelo {

const ReplyFormat &formatOf(ReplyKind kind)
{
    return *std::find_if(kReplyTable.begin(), kReplyTable.end(),
                         [kind](const ReplyFormat &l) { return l.kind == kind; });
}

} // namespace Xelo
