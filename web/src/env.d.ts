/// <reference types="vite/client" />

/** The build's millisecond stamp. */
declare const __BUILD_STAMP__: string;
