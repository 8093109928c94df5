// The keyword list's handlers and the sample button.
#include "form1.h"

#include "file_list.h"
#include "keyword_list.h"
#include "samples.h"

namespace tl {

// The sample button goes through addFilesOnce, like the other add buttons, so sample files already
// in the file list are left out and named in one notice.
void Form1::PushButton3_Click() {
    addFilesOnce([this](ListModel& list) {
        LoadSamplesAndKeyword(list, keywordList(), settings(), ui(), programFolder());
    });
}

void Form1::PushButton4_Click() {
    AddKeyword(keywordList(), ui());
}

void Form1::PushButton5_Click() {
    ClearKeywords(keywordList(), ui());
}

void Form1::PushButton8_Click() {
    LoadKeywordFiles(keywordList(), ui());
}

// Only the delete key removes the selected keyword; every other key is ignored.
void Form1::ListView2_KeyDown(int keyCode, int) {
    if (keyCode == DeleteKeyCode)
        RemoveSelectedKeyword(keywordList(), ui());
}

} // namespace tl
