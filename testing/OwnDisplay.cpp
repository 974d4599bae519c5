// Linked whole into the gui and system test programs: their tests run on an X server of
// their own (PrivateDisplay.h, TestMain.cpp).
#include "testing/PrivateDisplay.h"

namespace
{
const testing_support::OwnDisplayRequest request;
} // namespace
