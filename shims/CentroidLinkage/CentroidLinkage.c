#include "shims/CentroidLinkage/CentroidLinkage.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* Working state of one linkage run. Node ids: 0 ... n - 1 are the points,
 * n ... 2n - 2 the clusters in the order they are made. */
typedef struct {
    const double* data; /* the points, n x dim */
    double* centroids;  /* node n + i in row i */
    size_t n;
    size_t dim;
    int32_t* size;      /* 2n - 1: points per node */
    int32_t* candidate; /* 2n - 2: nearest active lower-numbered node */
    double* bound;      /* 2n - 2: squared distance to that candidate */
    int32_t* succ;      /* 2n: active list; 0 marks a node that left it */
    int32_t* pred;      /* 2n */
    int32_t first;      /* first active node */
    int32_t* heap;      /* n - 1 node ids, a min-heap on bound */
    int32_t* position;  /* 2n - 2: heap position of each node */
    int32_t heapSize;
    int32_t* mergeA; /* n - 1: the merges as they happen */
    int32_t* mergeB;
    double* mergeDistance;
    int notANumber;
} Linkage;

static const double* coordinates(const Linkage* s, int32_t id) {
    return (size_t)id < s->n ? s->data + (size_t)id * s->dim : s->centroids + ((size_t)id - s->n) * s->dim;
}

/* Fused multiply-adds in coordinate order. Built twice: processors with
 * FMA run it as one instruction per term, the rest through libm, with the
 * same results. The clones are chosen by a resolver that runs while the
 * program is being loaded, before ThreadSanitizer's runtime is ready to
 * see its instrumented calls, so a TSan build keeps the plain version. */
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define VD_FMA_CLONES __attribute__((target_clones("fma", "default")))
#else
#define VD_FMA_CLONES
#endif

VD_FMA_CLONES
static double fusedSquaredDistance(const double* a, const double* b, size_t dim) {
    double sum = 0.0;
    for (size_t d = 0; d < dim; ++d) {
        const double difference = a[d] - b[d];
        sum = fma(difference, difference, sum);
    }
    return sum;
}

/* Squared distances from A to up to BATCH points at once: independent
 * chains keep the processor's FMA units busy, while each chain still adds
 * its terms in coordinate order, so every value equals the one-at-a-time
 * result bit for bit. */
enum { BATCH = 8 };

VD_FMA_CLONES
static void fusedSquaredDistances(const double* a, const double* const* points, int count, size_t dim, double* out) {
    double sum[BATCH] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (count == BATCH) {
        for (size_t d = 0; d < dim; ++d) {
            const double x = a[d];
#pragma GCC unroll 8
            for (int k = 0; k < BATCH; ++k) {
                const double difference = x - points[k][d];
                sum[k] = fma(difference, difference, sum[k]);
            }
        }
    } else {
        for (int k = 0; k < count; ++k) sum[k] = fusedSquaredDistance(a, points[k], dim);
    }
    for (int k = 0; k < count; ++k) out[k] = sum[k];
}

VD_FMA_CLONES
static void weightedCentroid(const double* a, double sizeA, const double* b, double sizeB, double* out, size_t dim) {
    for (size_t d = 0; d < dim; ++d) out[d] = fma(sizeA, a[d], sizeB * b[d]) / (sizeA + sizeB);
}

static int isActive(const Linkage* s, int32_t id) { return s->succ[id] != 0; }

static void leaveActiveList(Linkage* s, int32_t id) {
    const int32_t next = s->succ[id];
    if (id == s->first) {
        s->first = next;
    } else {
        s->succ[s->pred[id]] = next;
    }
    s->pred[next] = s->pred[id];
    s->succ[id] = 0;
}

static double keyAt(const Linkage* s, int32_t position) { return s->bound[s->heap[position]]; }

static void swapPositions(Linkage* s, int32_t p, int32_t q) {
    const int32_t a = s->heap[p];
    const int32_t b = s->heap[q];
    s->heap[p] = b;
    s->heap[q] = a;
    s->position[b] = p;
    s->position[a] = q;
}

static void siftDown(Linkage* s, int32_t p) {
    for (;;) {
        const int32_t left = 2 * p + 1;
        if (left >= s->heapSize) return;
        const int32_t right = left + 1;
        const double key = keyAt(s, p);
        int32_t target;
        if (!(keyAt(s, left) < key)) {
            if (right < s->heapSize && keyAt(s, right) < key) {
                target = right;
            } else {
                return;
            }
        } else if (right < s->heapSize && keyAt(s, right) < keyAt(s, left)) {
            target = right;
        } else {
            target = left;
        }
        swapPositions(s, p, target);
        p = target;
    }
}

static void siftUp(Linkage* s, int32_t p) {
    while (p > 0) {
        const int32_t parent = (p - 1) / 2;
        if (!(keyAt(s, p) < keyAt(s, parent))) return;
        swapPositions(s, p, parent);
        p = parent;
    }
}

static void heapRemove(Linkage* s, int32_t id) {
    const int32_t p = s->position[id];
    const int32_t last = s->heap[s->heapSize - 1];
    --s->heapSize;
    if (p == s->heapSize) return;
    s->heap[p] = last;
    s->position[last] = p;
    if (s->bound[last] <= s->bound[id]) {
        siftUp(s, p);
    } else {
        siftDown(s, p);
    }
}

static void heapReplace(Linkage* s, int32_t old, int32_t id, double key) {
    const int32_t p = s->position[old];
    const double oldKey = s->bound[old];
    s->heap[p] = id;
    s->position[id] = p;
    s->bound[id] = key;
    if (key <= oldKey) {
        siftUp(s, p);
    } else {
        siftDown(s, p);
    }
}

/* Squared distances from NODE to the COUNT nodes IDS, in order. */
static void distancesTo(Linkage* s, int32_t node, const int32_t* ids, int count, double* out) {
    const double* points[BATCH];
    for (int k = 0; k < count; ++k) points[k] = coordinates(s, ids[k]);
    fusedSquaredDistances(coordinates(s, node), points, count, s->dim, out);
    for (int k = 0; k < count; ++k) {
        if (isnan(out[k])) s->notANumber = 1;
    }
}

/* The nearest active node below LIMIT for NODE, walking the active list from
 * its start; the first (lowest) id wins a tie. */
static int32_t nearestBelow(Linkage* s, int32_t node, int32_t limit, double* distance) {
    int32_t best = -1;
    double minimum = 0.0;
    int32_t ids[BATCH];
    double d[BATCH];
    int32_t j = s->first;
    while (j < limit) {
        int count = 0;
        for (; count < BATCH && j < limit; j = s->succ[j]) ids[count++] = j;
        distancesTo(s, node, ids, count, d);
        for (int k = 0; k < count; ++k) {
            if (best < 0 || d[k] < minimum) {
                minimum = d[k];
                best = ids[k];
            }
        }
    }
    *distance = minimum;
    return best;
}

static uint32_t run(Linkage* s) {
    const int32_t n = (int32_t)s->n;
    const int32_t last = 2 * n - 2;

    for (int32_t i = 0; i <= last; ++i) s->size[i] = 1;
    for (int32_t i = 0; i < 2 * n; ++i) {
        s->succ[i] = i + 1;
        s->pred[i] = i - 1;
    }
    s->first = 0;

    /* Every point's nearest lower-numbered point (the list is still in
     * plain order, so this is the walk of nearestBelow). */
    for (int32_t i = 1; i < n; ++i) {
        double distance;
        s->candidate[i] = nearestBelow(s, i, i, &distance);
        s->bound[i] = distance;
    }
    if (s->notANumber) return CENTROID_LINKAGE_NOT_A_NUMBER;

    s->heapSize = n - 1;
    for (int32_t i = 1; i < n; ++i) {
        s->heap[i - 1] = i;
        s->position[i] = i - 1;
    }
    for (int32_t p = s->heapSize / 2 - 1; p >= 0; --p) siftDown(s, p);

    for (int32_t m = n; m <= last; ++m) {
        int32_t a = s->heap[0];
        while (!isActive(s, s->candidate[a])) {
            double distance;
            s->candidate[a] = nearestBelow(s, a, a, &distance);
            s->bound[a] = distance;
            siftDown(s, s->position[a]);
            a = s->heap[0];
        }
        if (s->notANumber) return CENTROID_LINKAGE_NOT_A_NUMBER;

        const int32_t b = s->candidate[a];
        leaveActiveList(s, a);
        leaveActiveList(s, b);
        s->mergeA[m - n] = a;
        s->mergeB[m - n] = b;
        s->mergeDistance[m - n] = s->bound[a];
        s->size[m] = s->size[a] + s->size[b];
        if (m == last) break;

        weightedCentroid(coordinates(s, a), (double)s->size[a], coordinates(s, b), (double)s->size[b],
                         s->centroids + (size_t)(m - n) * s->dim, s->dim);

        double distance;
        const int32_t nearest = nearestBelow(s, m, m, &distance);
        if (s->notANumber) return CENTROID_LINKAGE_NOT_A_NUMBER;
        /* The first active node has nothing below it and so no heap entry:
         * when B was that node, its successor now loses its entry. */
        heapRemove(s, b < s->first ? s->first : b);
        s->candidate[m] = nearest;
        heapReplace(s, a, m, distance);
    }
    return CENTROID_LINKAGE_OK;
}

uint32_t fastcluster_compute_centroid_linkage(const double* data, size_t count, size_t dimension, double* linkage,
                                              size_t linkage_capacity) {
    if (data == NULL || linkage == NULL) return CENTROID_LINKAGE_INVALID_ARGUMENT;
    if (count == 0) return CENTROID_LINKAGE_OK;
    if (dimension == 0) return CENTROID_LINKAGE_INVALID_ARGUMENT;
    const size_t limit = (size_t)1 << 31;
    if (count >= limit || dimension >= limit) return CENTROID_LINKAGE_TOO_LARGE;
    if (linkage_capacity < 4 * (count - 1)) return CENTROID_LINKAGE_BUFFER_TOO_SMALL;
    if (count == 1) return CENTROID_LINKAGE_OK;

    const size_t n = count;
    if (dimension > SIZE_MAX / sizeof(double) / (n - 1)) return CENTROID_LINKAGE_OUT_OF_MEMORY;

    Linkage s;
    memset(&s, 0, sizeof s);
    s.data = data;
    s.n = n;
    s.dim = dimension;
    s.centroids = malloc((n - 1) * dimension * sizeof(double));
    s.size = malloc((2 * n - 1) * sizeof(int32_t));
    s.candidate = malloc((2 * n - 2) * sizeof(int32_t));
    s.bound = malloc((2 * n - 2) * sizeof(double));
    s.succ = malloc(2 * n * sizeof(int32_t));
    s.pred = malloc(2 * n * sizeof(int32_t));
    s.heap = malloc((n - 1) * sizeof(int32_t));
    s.position = malloc((2 * n - 2) * sizeof(int32_t));
    s.mergeA = malloc((n - 1) * sizeof(int32_t));
    s.mergeB = malloc((n - 1) * sizeof(int32_t));
    s.mergeDistance = malloc((n - 1) * sizeof(double));

    uint32_t status;
    if (!s.centroids || !s.size || !s.candidate || !s.bound || !s.succ || !s.pred || !s.heap || !s.position ||
        !s.mergeA || !s.mergeB || !s.mergeDistance) {
        status = CENTROID_LINKAGE_OUT_OF_MEMORY;
    } else {
        status = run(&s);
    }

    if (status == CENTROID_LINKAGE_OK) {
        for (size_t i = 0; i + 1 < n; ++i) {
            const int32_t a = s.mergeA[i];
            const int32_t b = s.mergeB[i];
            double* row = linkage + 4 * i;
            row[0] = (double)(a < b ? a : b);
            row[1] = (double)(a < b ? b : a);
            row[2] = sqrt(s.mergeDistance[i]);
            row[3] = (double)s.size[n + i];
        }
    }

    free(s.centroids);
    free(s.size);
    free(s.candidate);
    free(s.bound);
    free(s.succ);
    free(s.pred);
    free(s.heap);
    free(s.position);
    free(s.mergeA);
    free(s.mergeB);
    free(s.mergeDistance);
    return status;
}
