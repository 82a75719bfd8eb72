#ifndef VD_SHIMS_CENTROIDLINKAGE_H
#define VD_SHIMS_CENTROIDLINKAGE_H

/* Agglomerative hierarchical clustering with centroid linkage over vector
 * data: the nearest-neighbour-candidate algorithm, which keeps for every
 * active cluster its closest lower-numbered cluster as a lower bound in a
 * min-heap and never stores a distance matrix.
 *
 * The merge tree is written in the usual linkage-matrix layout: n - 1 rows
 * of four doubles, one per merge in merge order: the smaller and the larger
 * merged node id, the Euclidean distance between the two clusters'
 * centroids, and the number of points in the new cluster. Input points are
 * nodes 0 ... n - 1; the cluster made by row i is node n + i.
 *
 * Ties are broken in a fixed way (lowest candidate id, then heap order), so
 * the same input always gives the same tree. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status of fastcluster_compute_centroid_linkage. */
enum {
    CENTROID_LINKAGE_OK = 0,
    CENTROID_LINKAGE_INVALID_ARGUMENT = 1, /* null pointer, or dimension 0 */
    CENTROID_LINKAGE_TOO_LARGE = 2,        /* count or dimension >= 2^31 */
    CENTROID_LINKAGE_BUFFER_TOO_SMALL = 3, /* capacity < 4 * (count - 1) */
    CENTROID_LINKAGE_OUT_OF_MEMORY = 4,
    CENTROID_LINKAGE_NOT_A_NUMBER = 5, /* a distance came out NaN */
    CENTROID_LINKAGE_UNKNOWN_FAILURE = 255
};

/* DATA holds COUNT x DIMENSION doubles, row-major. LINKAGE receives the
 * COUNT - 1 rows; LINKAGE_CAPACITY is the number of doubles it holds.
 * Checks, in order: null pointers (1), count 0 (0, nothing written),
 * dimension 0 (1), sizes (2), capacity (3), count 1 (0, nothing written).
 * On any status but 0 the linkage buffer is left untouched. */
uint32_t fastcluster_compute_centroid_linkage(const double* data, size_t count, size_t dimension, double* linkage,
                                              size_t linkage_capacity);

#ifdef __cplusplus
}
#endif

#endif
