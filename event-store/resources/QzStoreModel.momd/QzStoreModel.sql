-- QzStoreModel: the previous model. Events carry no version; classes have no per-source rows.
CREATE TABLE "QzEventClass" (
  Z_PK INTEGER PRIMARY KEY,
  "eventClassID" TEXT NOT NULL,
  "eventHandler" TEXT,
  "eventSeverity" INTEGER,
  "totalStates" INTEGER
);
CREATE UNIQUE INDEX "QzEventClass_eventClassID" ON "QzEventClass" ("eventClassID");

CREATE TABLE "QzEvent" (
  Z_PK INTEGER PRIMARY KEY,
  "eventID" TEXT NOT NULL,
  "eventReadStatus" INTEGER NOT NULL DEFAULT 0,
  "eventTriggerTime" REAL,
  "eventCurrentState" INTEGER NOT NULL DEFAULT 0,
  "eventSourceID" TEXT,
  "eventAdditionalInfo" BLOB,
  "eventClass" INTEGER REFERENCES "QzEventClass" (Z_PK)
);
CREATE UNIQUE INDEX "QzEvent_eventID" ON "QzEvent" ("eventID");

CREATE TABLE "QzEventSource" (
  Z_PK INTEGER PRIMARY KEY,
  "sourceID" TEXT NOT NULL,
  "sourceName" TEXT,
  "sourceAlternateName" TEXT,
  "sourceIcon" BLOB,
  "localizedSources" BLOB
);
CREATE UNIQUE INDEX "QzEventSource_sourceID" ON "QzEventSource" ("sourceID");

CREATE TABLE "QzLocalizedSource" (
  Z_PK INTEGER PRIMARY KEY,
  "sourceID" TEXT,
  "language" TEXT,
  "sourceName" TEXT,
  "sourceAlternateName" TEXT
);

CREATE TABLE "QzDestinationApplication" (
  Z_PK INTEGER PRIMARY KEY,
  "path" TEXT NOT NULL
);

CREATE TABLE "QzBlockedEvent" (
  Z_PK INTEGER PRIMARY KEY,
  "blockedEventClassID" TEXT,
  "blockedEventSourceID" TEXT
);
