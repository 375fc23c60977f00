// A recording or video of the project played in the reader's left pane, beside its transcript.
import { ExternalLink, LoaderCircle, Music } from 'lucide-react';
import { useEffect, useState } from 'react';
import { ErrorText } from '../../components/ErrorText';
import { base64ToBytes } from '../../core/nativeOriginal';
import { errorString, openDocInSystemApp, readDocNativeOriginal } from '../../core/readerCommands';
import { useLang } from '../../hooks/useLang';

interface MediaOriginalViewProps {
  caseId: string;
  docId: string;
  fileName: string | null;
  video: boolean;
}

export function MediaOriginalView({ caseId, docId, fileName, video }: MediaOriginalViewProps) {
  const { tr } = useLang();
  const [url, setUrl] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let current = true;
    let made: string | null = null;
    setUrl(null);
    setError(null);
    setLoading(true);
    readDocNativeOriginal(caseId, docId)
      .then((payload) => {
        if (!current) return;
        if (payload.kind !== 'media' || !payload.media_base64) {
          setError(tr('此原件不是可播放的录音或视频', 'This original is no recording or video that can be played', 'この原本は再生できる録音・動画ではありません'));
          return;
        }
        const blob = new Blob([base64ToBytes(payload.media_base64) as Uint8Array<ArrayBuffer>], { type: payload.media_type ?? '' });
        made = URL.createObjectURL(blob);
        setUrl(made);
      })
      .catch((reason: unknown) => {
        if (current) setError(errorString(reason));
      })
      .finally(() => {
        if (current) setLoading(false);
      });
    return () => {
      current = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [caseId, docId]); // eslint-disable-line react-hooks/exhaustive-deps

  const openExternally = () => {
    openDocInSystemApp(caseId, docId).catch(() => {});
  };

  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 bg-slate-50 p-6" data-testid="media-pane">
      <div className="flex max-w-[560px] items-center gap-2 text-sm font-medium text-slate-700">
        <Music className="h-4 w-4 shrink-0" aria-hidden />
        <span className="min-w-0 truncate" title={fileName ?? undefined}>
          {fileName ?? tr('录音', 'Recording', '録音')}
        </span>
      </div>
      {loading && (
        <p className="flex items-center gap-1.5 text-xs text-slate-600">
          <LoaderCircle className="h-3.5 w-3.5 animate-spin" aria-hidden />
          {tr('正在载入录音…', 'Loading the recording…', '録音を読み込んでいます…')}
        </p>
      )}
      {url &&
        (video ? (
          <video controls src={url} className="max-h-[70%] w-full max-w-[720px] rounded-lg bg-black" data-testid="media-player" />
        ) : (
          <audio controls src={url} className="w-full max-w-[560px]" data-testid="media-player" />
        ))}
      {error && (
        <div role="alert" className="max-w-[560px] rounded-lg border border-rose-200 bg-rose-50 px-3 py-2 text-xs text-rose-800" data-testid="media-error">
          <ErrorText text={error} />
        </div>
      )}
      <button type="button" onClick={openExternally} className="flex items-center gap-1 rounded-md border border-slate-200 bg-white px-2 py-1 text-xs text-slate-700 hover:bg-slate-100">
        <ExternalLink className="h-3 w-3" aria-hidden />
        {tr('用系统播放器打开', "Open in the system's player", 'システムのプレーヤーで開く')}
      </button>
      <p className="max-w-[560px] text-center text-[11px] text-slate-600">{tr('右侧为本录音的文字稿', 'Its transcript is on the right', '右側がこの録音の文字起こしです')}</p>
    </div>
  );
}
