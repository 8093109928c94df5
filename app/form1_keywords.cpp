// The keyword list's handlers and the sample button.
#include "form1.h"

#include "keyword_list.h"
#include "samples.h"

namespace tl {

void Form1::PushButton3_Click() {
    LoadSamplesAndKeyword(fileList(), keywordList(), settings(), ui(), programFolder());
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

} // namespace tl
