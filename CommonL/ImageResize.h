// The old-style resize entry of the performance library, for 8-bit grey images.
#pragma once

#include "CommonL/IppPrimitives.h"

#define IPPI_INTER_NN 1
#define IPPI_INTER_LINEAR 2
#define IPPI_INTER_SUPER 8
#define IPPI_INTER_LANCZOS 16

// The status of an interpolation value the resize does not know.
#define IPPI_RESIZE_BAD_INTERPOLATION 44

// Resizes the whole source image (sourceSize, rows sourceStep bytes apart)
// into a destination image of destinationSize. The source region and the two
// factors are not used: the sizes alone give the scale. Borders are
// replicated. Returns 0, or a negative status for bad arguments and -4 when
// working memory cannot be had.
IppStatus ippiResize_8u_C1R(const Ipp8u* source, IppiSize sourceSize, int sourceStep, IppiRect sourceRegion,
                            Ipp8u* destination, int destinationStep, IppiSize destinationSize, double xFactor,
                            double yFactor, int interpolation);
