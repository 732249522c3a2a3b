/*
 * The constructor only stores what it is handed, and the four commands have empty bodies, so
 * calling them changes nothing.
 */
#include "file_commands.h"

namespace kx {

FileCommands::FileCommands(Normal_Module &module, Dialogs &dialogs, const SerialComponent &com,
                           CaptionSetter setCaption)
    : m_module(module), m_dialogs(dialogs), m_com(com), m_setCaption(std::move(setCaption))
{
}
void FileCommands::New() {}
void FileCommands::Open() {}
void FileCommands::Save() {}
void FileCommands::SaveAs() {}

} // namespace kx
