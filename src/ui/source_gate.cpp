#include "source_gate.h"

#include "core/dialogs.h"
#include "files/file_commands.h"
#include "link/link.h"

namespace kx {

bool mayStartFreshCapture(Dialogs &dialogs, const Link &link, FileCommands &files, const QString &portRefusal,
                          const QString &title)
{
    // Refused before the question, so that nothing is saved for a command
    // that cannot go on.
    if (link.isOpen()) {
        dialogs.message(portRefusal, title, Dialogs::Icon::Error, Dialogs::Buttons::Ok);
        return false;
    }
    return files.mayDropCapture();
}

} // namespace kx
