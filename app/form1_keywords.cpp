// The keyword list's handlers and the sample button.
#include "form1.h"

namespace tl {

void Form1::PushButton3_Click() {}
void Form1::PushButton4_Click() {}
void Form1::PushButton5_Click() {}
void Form1::PushButton8_Click() {}

} // namespace tl
