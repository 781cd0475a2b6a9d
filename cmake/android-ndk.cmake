# Android builds go through the NDK's own toolchain file; without the NDK
# there is nothing to build them with, so say what to set and stop.
set(VELQUOR_NDK "$ENV{ANDROID_NDK}")
if(NOT VELQUOR_NDK)
  set(VELQUOR_NDK "$ENV{ANDROID_NDK_HOME}")
endif()
if(NOT VELQUOR_NDK)
  message(FATAL_ERROR "Set ANDROID_NDK (or ANDROID_NDK_HOME) to the folder of an Android NDK, r22 or later, from https://developer.android.com/ndk/downloads, to build for Android.")
endif()
if(NOT EXISTS "${VELQUOR_NDK}/build/cmake/android.toolchain.cmake")
  message(FATAL_ERROR "The NDK folder ${VELQUOR_NDK} holds no build/cmake/android.toolchain.cmake: set ANDROID_NDK (or ANDROID_NDK_HOME) to the folder of an Android NDK, r22 or later, from https://developer.android.com/ndk/downloads.")
endif()
include("${VELQUOR_NDK}/build/cmake/android.toolchain.cmake")
