# Android builds go through the NDK's own toolchain file; without the NDK
# there is nothing to build them with, so say what to set and stop.
set(VELQUOR_NDK "$ENV{ANDROID_NDK}")
if(NOT VELQUOR_NDK)
  set(VELQUOR_NDK "$ENV{ANDROID_NDK_HOME}")
endif()
if(NOT VELQUOR_NDK OR NOT EXISTS "${VELQUOR_NDK}/build/cmake/android.toolchain.cmake")
  message(FATAL_ERROR "Set ANDROID_NDK (or ANDROID_NDK_HOME) to the Android NDK's folder to build for Android.")
endif()
include("${VELQUOR_NDK}/build/cmake/android.toolchain.cmake")
