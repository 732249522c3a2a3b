/*
 * Defines AnalyzeAction without behaviour: of the constructor's arguments only parent is used.
 */
#include "analyze_action.h"

namespace kx {

struct AnalyzeAction::Impl {};

AnalyzeAction::AnalyzeAction(QPushButton *, ActionLog &, Globals &, QWidget *, QObject *parent)
    : QObject(parent), d(new Impl)
{
}
// Impl must be a complete type here.
AnalyzeAction::~AnalyzeAction() { delete d; }
void AnalyzeAction::run() {}

} // namespace kx
