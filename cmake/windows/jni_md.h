/*
 * Machine-dependent JNI definitions for Windows x86-64 (LLP64), used with
 * the JDK's own jni.h and jvmti.h when this library is cross-built with
 * MinGW-w64. Only the Windows build puts this directory on the include
 * path, ahead of the JDK's include directory.
 *
 * JNICALL is empty: x86-64 Windows has a single calling convention. JDK
 * 25's jni.h defines it so itself, the same way; JDK 21's (the pinned
 * headers of cmake/fetch/jdk-headers.sh) expects it from here.
 */
#ifndef _JAVASOFT_JNI_MD_H_
#define _JAVASOFT_JNI_MD_H_

#ifndef JNIEXPORT
#define JNIEXPORT __declspec(dllexport)
#endif
#define JNIIMPORT __declspec(dllimport)
#define JNICALL

/* long is 32 bits on Windows, as jint must be. */
typedef long jint;
typedef long long jlong;
typedef signed char jbyte;

#ifdef __cplusplus
static_assert(sizeof(jint) == 4 && sizeof(jlong) == 8 && sizeof(jbyte) == 1, "JNI primitive sizes");
#else
_Static_assert(sizeof(jint) == 4 && sizeof(jlong) == 8 && sizeof(jbyte) == 1,
               "JNI primitive sizes");
#endif

#endif /* !_JAVASOFT_JNI_MD_H_ */
