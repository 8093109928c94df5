// "Start Deleting": the batch run over the file list, guarded by the window's run flag.
#include "form1.h"

namespace tl {

void Form1::PushButton7_Click() {
    // TODO(batch): hand over to the batch run of engine/batch_run.h once it lands.
}

} // namespace tl
