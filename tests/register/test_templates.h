// The module's template array for test programs that link the registration entry points
// without the filter: the filter's identifier and setup data, with a creation function that
// creates nothing. Included by one source file of each such program.
#ifndef OSTREL_TESTS_REGISTER_TEST_TEMPLATES_H
#define OSTREL_TESTS_REGISTER_TEST_TEMPLATES_H

#include "platform/platform.h"
#include "register/setup_data.h"

namespace regtest {

inline CUnknown *CALLBACK CreateNoFilter(LPUNKNOWN, HRESULT *phr) {
    *phr = E_NOTIMPL;
    return nullptr;
}

}  // namespace regtest

CFactoryTemplate g_Templates[] = {
    {kFlvSplitterName, &CLSID_OstrelFlvSplitter, regtest::CreateNoFilter, nullptr, &sudFlvSplitter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

#endif  // OSTREL_TESTS_REGISTER_TEST_TEMPLATES_H
