#pragma once

// Everything is built with hidden visibility; this marks what a shared object offers others.
#define MV_EXPORT __attribute__((visibility("default")))
