// SPDX-License-Identifier: GPL-3.0-or-later
#include <stdio.h>

#include <Vantu.h>

// Succeeds only when the library answers a NULL pointer with VANTU_BAD_POINTER.
int main(void) {
    const int32_t status = Vantu_GetNumDevices(NULL);
    printf("Vantu_GetNumDevices(NULL) = %d\n", (int)status);
    return status == VANTU_BAD_POINTER ? 0 : 1;
}
