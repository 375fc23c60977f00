/** The release version this build reports, stamped by the build (vite.config.ts). */
declare const __VT_VERSION__: string;
