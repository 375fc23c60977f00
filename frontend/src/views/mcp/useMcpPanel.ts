// The MCP state of the settings dialog and its actions: the client list, the HTTP server, the
// self-test and the per-project switches. It lives while the dialog is open and is rebuilt from
// the commands on each opening.
import { useCallback, useEffect, useRef, useState } from 'react';
import { client } from '../../core/client';
import { errorKind } from '../../core/coreError';
import type { Tr } from '../../core/lang';
import { coreErrorText } from '../../dialogs/maker/coreTexts';
import { useLang } from '../../hooks/useLang';
import { COPIED_MS, toggleFailureText, connectedText, disconnectedText, notices, portFromStatus, wordedInstallAll } from './mcpLogic';
import type { McpBundleInfo, McpCase, McpHttpStatus, McpSelfCheckResult } from './mcpTypes';

export interface McpPanelState {
  bundle: McpBundleInfo | null;
  status: McpHttpStatus | null;
  port: number;
  lan: boolean;
  httpBusy: boolean;
  installBusy: boolean;
  installAllBusy: boolean;
  selfTestRunning: boolean;
  selfTest: McpSelfCheckResult | null;
  notice: string | null;
  error: string | null;
  /** The project whose refused switch the error says (its row then leaves the saying to it). */
  refusedCase: string | null;
  scanning: string | null;
  copied: string | null;
}

export interface McpPanelActions {
  setPort: (port: number) => void;
  clearNotice: () => void;
  clearError: () => void;
  connect: (clientId: string) => Promise<void>;
  disconnect: (clientId: string) => Promise<void>;
  connectAll: () => Promise<void>;
  toggleServer: () => Promise<void>;
  switchLan: (next: boolean) => Promise<void>;
  rotateToken: () => Promise<void>;
  copy: (key: string, text: string) => Promise<void>;
  runSelfTest: () => Promise<void>;
  toggleCase: (c: McpCase) => Promise<void>;
  toggleRedact: (c: McpCase) => Promise<void>;
  scanNow: (c: McpCase) => Promise<void>;
}

/**
 * `reloadKey` changes when what the lists show may have changed (the dialog opens, the settings or
 * the project list were read again): both lists are asked for again. `resetKey` changes when the
 * user opens the dialog anew (another project, tab or launch): the notice and error are cleared
 * too. A notice or error otherwise stays until it is dismissed or the next action begins, also
 * across the reload an action itself asks for.
 */
export function useMcpPanel(
  open: boolean,
  reloadKey: unknown,
  tr: Tr,
  onCaseChanged?: () => void,
  resetKey: unknown = reloadKey,
): [McpPanelState, McpPanelActions] {
  const { lang } = useLang();
  const [bundle, setBundle] = useState<McpBundleInfo | null>(null);
  const [status, setStatus] = useState<McpHttpStatus | null>(null);
  const [port, setPort] = useState(8765);
  const [lan, setLan] = useState(false);
  const [httpBusy, setHttpBusy] = useState(false);
  const [installBusy, setInstallBusy] = useState(false);
  const [installAllBusy, setInstallAllBusy] = useState(false);
  const [selfTestRunning, setSelfTestRunning] = useState(false);
  const [selfTest, setSelfTest] = useState<McpSelfCheckResult | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  // The failure shown until dismissed, and the project whose refused switch it says.
  const [shown, setShown] = useState<{ text: string; refusedCase: string | null } | null>(null);
  const setError = (text: string | null, refusedCase: string | null = null) =>
    setShown(text === null ? null : { text, refusedCase });
  const [scanning, setScanning] = useState<string | null>(null);
  const [copied, setCopied] = useState<string | null>(null);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (copyTimer.current) clearTimeout(copyTimer.current);
    };
  }, []);

  const takeStatus = useCallback((next: McpHttpStatus) => {
    setStatus(next);
    setPort(portFromStatus(next));
  }, []);

  useEffect(() => {
    if (!open) return;
    setNotice(null);
    setError(null);
  }, [open, resetKey]);

  // Opening (and each change of what the dialog shows): each list on its own, failures ignored.
  useEffect(() => {
    if (!open) return;
    let live = true;
    client
      .getMcpClientConfigs()
      .then((b) => live && setBundle(b))
      .catch(() => {});
    client
      .getMcpHttpStatus()
      .then((s) => {
        if (!live) return;
        takeStatus(s);
        setLan(s.allow_lan === true);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [open, reloadKey, takeStatus]);

  const refresh = useCallback(async () => {
    try {
      const [b, s] = await Promise.all([
        client.getMcpClientConfigs(),
        client.getMcpHttpStatus().catch(() => null),
      ]);
      if (!mounted.current) return;
      setBundle(b);
      if (s) takeStatus(s);
    } catch {
      // the panel keeps what it shows
    }
  }, [takeStatus]);

  const begin = () => {
    setNotice(null);
    setError(null);
  };
  // A failure with a kind is worded in the interface's language; any other as it came.
  const fail = (reason: unknown) => setError(coreErrorText(reason, lang));
  const profile = (id: string) => bundle?.clients.find((c) => c.id === id);
  const clientName = (id: string) => profile(id)?.name ?? id;

  const installStep = useCallback(
    async (run: () => Promise<string>) => {
      begin();
      setInstallBusy(true);
      try {
        setNotice(await run());
        await refresh();
      } catch (reason) {
        fail(reason);
      } finally {
        setInstallBusy(false);
      }
    },
    [refresh],
  );

  const actions: McpPanelActions = {
    setPort,
    clearNotice: () => setNotice(null),
    clearError: () => setError(null),
    connect: (id) =>
      installStep(async () => {
        const answer = await client.installMcpConfig({ clientId: id });
        // Where the client's server runs: the resident service, or the in-app one in its place.
        const inApp = id === 'gemini_cli' && (await client.getMcpHttpStatus()).in_app === true;
        return connectedText(id, clientName(id), answer, tr, id === 'gemini_cli' ? profile(id)?.config_path : null, inApp);
      }),
    disconnect: (id) =>
      installStep(async () => disconnectedText(id, clientName(id), await client.uninstallMcpConfig({ clientId: id }), tr)),
    connectAll: async () => {
      begin();
      setInstallAllBusy(true);
      try {
        const answer = wordedInstallAll(await client.installAllDetectedMcpConfigs(), lang);
        await refresh();
        setNotice(notices.connectAll(answer, tr));
        if (answer.failed.length > 0) setError(notices.partialFailure(answer.failed, tr));
      } catch (reason) {
        fail(reason);
      } finally {
        setInstallAllBusy(false);
      }
    },
    toggleServer: async () => {
      begin();
      setHttpBusy(true);
      try {
        if (status?.running) {
          takeStatus(await client.stopMcpHttpServer());
          setNotice(notices.stopped(tr));
        } else {
          const next = await client.startMcpHttpServer({ port, allowLan: lan });
          takeStatus(next);
          await refresh();
          setNotice(notices.started(next, tr));
        }
      } catch (reason) {
        fail(reason);
      } finally {
        setHttpBusy(false);
      }
    },
    switchLan: async (next) => {
      begin();
      setLan(next);
      if (!status?.running) return;
      setHttpBusy(true);
      try {
        const answer = await client.startMcpHttpServer({ port, allowLan: next });
        takeStatus(answer);
        setNotice(notices.lanSwitched(answer, tr));
      } catch (reason) {
        fail(reason);
      } finally {
        setHttpBusy(false);
      }
    },
    rotateToken: async () => {
      begin();
      setHttpBusy(true);
      try {
        takeStatus(await client.rotateMcpHttpToken());
        await refresh();
        setNotice(notices.rotated(tr));
      } catch (reason) {
        fail(reason);
      } finally {
        setHttpBusy(false);
      }
    },
    copy: async (key, text) => {
      try {
        await navigator.clipboard.writeText(text);
        if (copyTimer.current) clearTimeout(copyTimer.current);
        setCopied(key);
        copyTimer.current = setTimeout(() => setCopied(null), COPIED_MS);
      } catch {
        setError(notices.copyFailed(tr));
      }
    },
    runSelfTest: async () => {
      setError(null);
      setSelfTestRunning(true);
      try {
        setSelfTest(await client.testMcpServer());
      } catch (reason) {
        fail(reason);
      } finally {
        setSelfTestRunning(false);
      }
    },
    toggleCase: async (c) => {
      begin();
      try {
        await client.toggleCaseMcp({ caseId: c.id, enabled: !c.mcp_enabled });
      } catch (reason) {
        // A refused switch (a project kept on this computer) is shown, not swallowed; the list
        // is read again, so the row shows what the project now is (its level may have changed
        // in another window).
        setError(toggleFailureText(reason, lang), errorKind(reason) === 'mcp.level_refused' ? c.id : null);
      }
      onCaseChanged?.();
    },
    toggleRedact: async (c) => {
      begin();
      const next = !c.mcp_redact;
      const name = c.name ?? '';
      try {
        await client.toggleCaseMcpRedact({ caseId: c.id, enabled: next });
        if (next && (c.redaction_enabled_count ?? 0) === 0) {
          setScanning(c.id);
          try {
            const scan = await client.scanCaseRedaction({ caseId: c.id });
            onCaseChanged?.();
            setNotice(notices.autoRedacted(name, scan.enabled_entries ?? 0, tr));
          } finally {
            setScanning(null);
          }
        } else {
          onCaseChanged?.();
          setNotice(next ? notices.redactOn(name, c.redaction_enabled_count ?? 0, tr) : notices.redactOff(name, tr));
        }
      } catch (reason) {
        onCaseChanged?.();
        fail(reason);
      }
    },
    scanNow: async (c) => {
      if (scanning) return;
      begin();
      setScanning(c.id);
      try {
        const scan = await client.scanCaseRedaction({ caseId: c.id });
        onCaseChanged?.();
        setNotice(notices.scanned(c.name ?? '', scan.enabled_entries ?? 0, tr));
      } catch (reason) {
        setError(notices.scanFailed(coreErrorText(reason, lang), tr));
      } finally {
        setScanning(null);
      }
    },
  };

  const state: McpPanelState = {
    bundle,
    status,
    port,
    lan,
    httpBusy,
    installBusy,
    installAllBusy,
    selfTestRunning,
    selfTest,
    notice,
    error: shown?.text ?? null,
    refusedCase: shown?.refusedCase ?? null,
    scanning,
    copied,
  };
  return [state, actions];
}
