/* The floor of the bridge: the same messages published to JetStream with an
 * acknowledgement for each and consumed by a durable pull consumer that
 * acknowledges each, on the same NATS C client, with nothing else around.
 *
 *   qov_floor_bridge URL COUNT SAMPLES [PUBLISHERS]
 *
 * Prints one JSON line: messages per second for COUNT messages published by
 * PUBLISHERS threads (1 by default), each on a connection of its own, while
 * another consumes, and the p50 and p99 latency, in milliseconds, of SAMPLES
 * messages sent one at a time. */

#include <nats/nats.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* The monotonic clock does not jump when the system time is set, so differences of two readings
   hold. */
static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

/* Ends the whole process on the first error, from whichever thread meets it, so callers go on
   without an error path. */
static void check(natsStatus s, const char* what) {
    if (s != NATS_OK) {
        fprintf(stderr, "floor: %s: %s\n", what, natsStatus_GetText(s));
        exit(1);
    }
}

struct Side {
    natsConnection* connection;
    jsCtx* js;
    natsSubscription* subscription;
};

/* With consumer set, the stream must exist already, which is why main opens that side only after
   js_AddStream. */
static void open_side(struct Side* side, const char* url, int consumer) {
    jsOptions options;
    check(natsConnection_ConnectTo(&side->connection, url), "connect");
    jsOptions_Init(&options);
    check(natsConnection_JetStream(&side->js, side->connection, &options), "jetstream");
    side->subscription = NULL;
    if (consumer) {
        jsSubOptions sub;
        jsSubOptions_Init(&sub);
        sub.Config.AckPolicy = js_AckExplicit;
        check(js_PullSubscribe(&side->subscription, side->js, "floor.m2", "floor", NULL, &sub, NULL), "subscribe");
    }
}

/* The id lets the server recognise duplicates, so i must not repeat within a run: each publisher
   gets its own range, and the latency samples count on from count. */
static void publish_one(struct Side* side, int i) {
    char id[32];
    char body[32];
    jsPubOptions options;
    jsPubAck* ack = NULL;
    natsMsg* message = NULL;
    snprintf(id, sizeof id, "floor-%d", i);
    snprintf(body, sizeof body, "message %d", i);
    check(natsMsg_Create(&message, "floor.m2", NULL, body, (int)strlen(body)), "message");
    check(natsMsgHeader_Set(message, "Owl-To", "b"), "header");
    jsPubOptions_Init(&options);
    options.MsgId = id;
    /* Returns once the server has acknowledged the message, so each publisher has at most one in
       flight. */
    check(js_PublishMsg(&ack, side->js, message, &options, NULL), "publish");
    jsPubAck_Destroy(ack);
    natsMsg_Destroy(message);
}

/* Returns how many messages were taken, at most `most`, or 0 when none came within 1000 ms;
   callers then ask again. */
static int consume(struct Side* side, int most) {
    natsMsgList list;
    int i;
    int taken;
    natsStatus s = natsSubscription_Fetch(&list, side->subscription, most, 1000, NULL);
    if (s == NATS_TIMEOUT) return 0;
    check(s, "fetch");
    for (i = 0; i < list.Count; ++i) check(natsMsg_AckSync(list.Msgs[i], NULL, NULL), "ack");
    /* The count is read before the list is destroyed. */
    taken = list.Count;
    natsMsgList_Destroy(&list);
    return taken;
}

struct Publisher {
    struct Side side;
    int first;
    int count;
};

static void* publish_all(void* argument) {
    struct Publisher* publisher = argument;
    int i;
    for (i = 0; i < publisher->count; ++i) publish_one(&publisher->side, publisher->first + i);
    return NULL;
}

/* Yields -1, 0 or 1. A difference cut to int would make 0.3 and 0.6 equal. */
static int by_value(const void* a, const void* b) {
    const double x = *(const double*)a;
    const double y = *(const double*)b;
    return (x > y) - (x < y);
}

enum { most_publishers = 64 };

int main(int argc, char** argv) {
    struct Publisher publishers[most_publishers];
    struct Side consumer;
    jsStreamConfig config;
    const char* subjects[] = {"floor.>"};
    pthread_t threads[most_publishers];
    double start, elapsed, *latency;
    int count, samples, publisher_count = 1, share, got = 0, i;

    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: qov_floor_bridge URL COUNT SAMPLES [PUBLISHERS]\n");
        return 2;
    }
    count = atoi(argv[2]);
    samples = atoi(argv[3]);
    if (argc == 5) publisher_count = atoi(argv[4]);
    /* Checked before the fixed arrays are touched. Text that is not a number becomes 0 through
       atoi and is refused here too. */
    if (publisher_count < 1 || publisher_count > most_publishers) {
        fprintf(stderr, "floor: PUBLISHERS must be 1 to %d\n", most_publishers);
        return 2;
    }
    for (i = 0; i < publisher_count; ++i) open_side(&publishers[i].side, argv[1], 0);
    jsStreamConfig_Init(&config);
    config.Name = "FLOOR";
    config.Subjects = subjects;
    config.SubjectsLen = 1;
    config.Storage = js_FileStorage;
    /* An acknowledged message leaves a work queue stream, so the latency part starts with an empty
       one. */
    config.Retention = js_WorkQueuePolicy;
    check(js_AddStream(NULL, publishers[0].side.js, &config, NULL, NULL), "stream");
    open_side(&consumer, argv[1], 1);

    share = count / publisher_count;
    start = now_ms();
    for (i = 0; i < publisher_count; ++i) {
        publishers[i].first = i * share;
        /* The last publisher takes the remainder: 2001 messages for 8 give seven times 250, then
           251. */
        publishers[i].count = i + 1 < publisher_count ? share : count - i * share;
        pthread_create(&threads[i], NULL, publish_all, &publishers[i]);
    }
    while (got < count) got += consume(&consumer, 64);
    /* Taken when the last message is consumed and acknowledged, before the joins, which are not
       part of the measurement. */
    elapsed = now_ms() - start;
    for (i = 0; i < publisher_count; ++i) pthread_join(threads[i], NULL);

    latency = malloc(sizeof(double) * (size_t)samples);
    /* All earlier messages are consumed, so the one fetched is the one just sent. The publisher
       threads are joined, so main can use the first one's connection. */
    for (i = 0; i < samples; ++i) {
        const double sent = now_ms();
        publish_one(&publishers[0].side, count + i);
        while (consume(&consumer, 1) == 0) {
        }
        latency[i] = now_ms() - sent;
    }
    qsort(latency, (size_t)samples, sizeof(double), by_value);
    /* With 200 samples the indexes are 100 and 198, as in the percentile function of the bridge
       driver. At least one sample is needed. */
    printf("{\"messages_per_second\":%.1f,\"p50_ms\":%.3f,\"p99_ms\":%.3f}\n", count / (elapsed / 1000.0),
           latency[samples / 2], latency[(samples * 99) / 100]);
    free(latency);
    return 0;
}
