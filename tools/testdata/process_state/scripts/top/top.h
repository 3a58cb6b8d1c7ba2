/*
 * Reads SECRET from a header through secure_getenv, giving null when unset or in secure-execution
 * mode.
 */
#pragma once
inline const char* Secret() { return secure_getenv("SECRET"); }
