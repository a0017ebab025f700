// Class-load hooks to hold the agent's hook against, with the JVMTI
// ClassFileLoadHook signature so that all of them are called the same way.
#pragma once

#include <jni.h>
#include <jvmti.h>

namespace bench {

using ClassHook = void(JNICALL*)(jvmtiEnv*, JNIEnv*, jclass, jobject, const char*, jobject, jint,
                                 const unsigned char*, jint*, unsigned char**);

// Does nothing: the cost of the call itself, the floor for any hook.
void JNICALL emptyHook(jvmtiEnv*, JNIEnv*, jclass, jobject, const char*, jobject, jint,
                       const unsigned char*, jint*, unsigned char**);

// The filter read word for word: the name copied into a std::string, the
// ordered prefix set walked with find() == 0, then a lookup in the ordered
// target set. Touches no out-parameter; counts the targets it finds.
void JNICALL plainHook(jvmtiEnv*, JNIEnv*, jclass, jobject, const char* name, jobject, jint,
                       const unsigned char*, jint*, unsigned char**);

// The straightforward hook that does not allocate: the name as a string_view
// (its length measured), each of the 24 prefixes compared with memcmp where
// the name is long enough, then a comparison with each target. Touches no
// out-parameter; counts the targets it finds.
void JNICALL memcmpWalkHook(jvmtiEnv*, JNIEnv*, jclass, jobject, const char* name, jobject, jint,
                            const unsigned char*, jint*, unsigned char**);

// The excluded-prefix test of plainHook on its own.
bool plainIsExcluded(const char* name);

// How many names plainHook and memcmpWalkHook took for targets since the
// program started.
unsigned long baselineTargetsSeen();

}  // namespace bench
