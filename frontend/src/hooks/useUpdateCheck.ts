import { useCallback, useEffect, useRef, useState } from 'react';
import { client, type OtaProgressEvent } from '../core/client';
import { cancelAppUpdate, checkAppUpdate, startAppUpdate, takeUpdateInstallFailure } from '../core/optionalCommands';
import { pickText, type Lang } from '../core/lang';
import type { UpdateCheckResult } from '../frame/types';
import { coreFailure, eventFailure, type CoreFailure } from '../dialogs/maker/coreTexts';
import { useSubscription } from './useSubscription';

const FIRST_CHECK_MS = 1200;
const CHECK_EVERY_MS = 2 * 60 * 60 * 1000;

type CheckKind = 'start' | 'timed' | 'requested';


/** Update checks (at start, every two hours, when back online, on request) and the install. */
export function useUpdateCheck(lang: Lang) {
  const [updateInfo, setUpdateInfo] = useState<UpdateCheckResult | null>(null);
  const [checking, setChecking] = useState(false);
  const [checkError, setCheckError] = useState<CoreFailure | null>(null);
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState<OtaProgressEvent | null>(null);
  const [actionError, setActionError] = useState<CoreFailure | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const announced = useRef<string | null>(null);
  const installingRef = useRef(false);

  const check = useCallback((kind: CheckKind) => {
    if (kind === 'requested') {
      setCheckError(null);
      setActionError(null);
    }
    setChecking(true);
    checkAppUpdate()
      .then((answer) => {
        setUpdateInfo(answer);
        if (!answer?.update_available || !answer.manifest) return;
        const fresh = kind === 'timed' && answer.latest_version !== announced.current;
        if (kind === 'start' || answer.force_update || fresh) {
          announced.current = answer.latest_version ?? null;
          setDialogOpen(true);
        }
      })
      .catch((reason: unknown) => {
        // Only a check the user asked for reports its failure.
        if (kind === 'requested') setCheckError(coreFailure(reason));
      })
      .finally(() => setChecking(false));
  }, []);

  // An update whose swap failed left this version in place: it says so at this start.
  useEffect(() => {
    let live = true;
    takeUpdateInstallFailure()
      .then((text) => {
        if (!live || !text) return;
        setActionError(text);
        setDialogOpen(true);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    const first = setTimeout(() => check('start'), FIRST_CHECK_MS);
    const every = setInterval(() => check('timed'), CHECK_EVERY_MS);
    const online = () => check('timed');
    window.addEventListener('online', online);
    return () => {
      clearTimeout(first);
      clearInterval(every);
      window.removeEventListener('online', online);
    };
  }, [check]);

  // Subscribed anew when the language changes, so the failure text follows it.
  useSubscription(
    () =>
      client.onOtaProgress((payload) => {
        setProgress(payload);
        if (payload.stage === 'cancelled') {
          installingRef.current = false;
          setInstalling(false);
          setProgress(null);
          return;
        }
        if (payload.stage === 'failed') {
          installingRef.current = false;
          setInstalling(false);
          setActionError(
            payload.error
              ? eventFailure(payload.error, payload.error_kind, payload.error_fields)
              : payload.message ||
                  pickText(lang, '更新安装失败', 'Update installation failed', 'アップデートのインストールに失敗しました'),
          );
          setDialogOpen(true);
        }
      }),
    [lang],
  );

  const install = useCallback(() => {
    const manifest = updateInfo?.manifest;
    if (!manifest || installingRef.current) return;
    installingRef.current = true;
    setActionError(null);
    setInstalling(true);
    setProgress({
      stage: 'downloading',
      downloaded_bytes: 0,
      total_bytes: updateInfo?.dmg_size_bytes ?? 0,
      percent: 0.5,
      message: pickText(lang, '正在初始化安全更新通道…', 'Initializing secure OTA channel…', '安全なアップデート通信を初期化中…'),
    });
    startAppUpdate(manifest).catch((reason: unknown) => {
      installingRef.current = false;
      setInstalling(false);
      setActionError(coreFailure(reason));
    });
  }, [updateInfo, lang]);

  const cancel = useCallback(() => {
    cancelAppUpdate().catch((reason: unknown) => setActionError(coreFailure(reason)));
  }, []);

  return {
    updateInfo,
    checking,
    checkError,
    installing,
    progress,
    actionError,
    dialogOpen,
    openDialog: () => setDialogOpen(true),
    closeDialog: () => setDialogOpen(false),
    requestCheck: () => check('requested'),
    install,
    cancel,
  };
}
