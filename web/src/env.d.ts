/// <reference types="vite/client" />

/** The build's millisecond stamp, also written to _app/version.json. */
declare const __BUILD_STAMP__: string;

/** True in the built bundle, false under the development server and tests. */
declare const __BUNDLED__: boolean;
