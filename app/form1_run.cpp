// "Start Deleting": the batch run over the file list, guarded by the window's run flag.
#include "form1.h"

namespace tl {

void Form1::PushButton7_Click() {
    BatchServices services;
    services.newInstance = factory_;
    services.foreignInstanceRunning = probe_;
    if (listener_)
        services.listenerFor = [listener = listener_](const QString&) { return listener; };
    RunBatch(running_, *this, *this, ui(), services);
}

} // namespace tl
